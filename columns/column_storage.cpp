// Output storage and its export through the Arrow C data and stream interfaces.
#include "column_storage.hpp"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sloppy/attributes.hpp"
#include "sloppy/kernels/dispatch.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace columns {

namespace {
std::atomic<std::int64_t> storages_alive{0};

// Several threads write a large output at once, and the kernel takes their first touches of
// its pages one at a time; huge pages make those faults five hundred times fewer. Only a hint:
// where it is refused, nothing changes.
void advise_huge_pages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t worth_it = std::size_t{4} << 20;
    const long page = sysconf(_SC_PAGESIZE);
    if (size < worth_it || page <= 0) {
        return;
    }
    // The whole pages inside the block, as offsets from its start.
    const auto mask = static_cast<std::uintptr_t>(page) - 1;
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    const std::size_t begin = ((address + mask) & ~mask) - address;
    const std::size_t end = ((address + size) & ~mask) - address;
    if (end > begin) {
        madvise(static_cast<char*>(memory) + begin, end - begin, MADV_HUGEPAGE);
    }
#endif
}
}  // namespace

std::int64_t live_storages() noexcept { return storages_alive.load(std::memory_order_relaxed); }

ColumnStorage* new_storage(std::int64_t length, std::int64_t chunk_count) noexcept {
    void* memory = std::malloc(sizeof(ColumnStorage));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* storage = new (memory) ColumnStorage;
    storages_alive.fetch_add(1, std::memory_order_relaxed);
    const auto cells = static_cast<std::size_t>(length);
    const auto chunks = static_cast<std::size_t>(chunk_count < 1 ? 1 : chunk_count);
    storage->length = length;
    storage->chunk_count = chunk_count;
    // Eight spare bytes keep every allocation non-empty.
    storage->values = static_cast<double*>(std::malloc(cells * sizeof(double) + 8));
    advise_huge_pages(storage->values, cells * sizeof(double));
    storage->validity = static_cast<std::uint8_t*>(std::calloc(cells / 8 + 8, 1));
    storage->starts = static_cast<std::int64_t*>(std::calloc(chunks + 1, sizeof(std::int64_t)));
    storage->missing_in = static_cast<std::int64_t*>(std::calloc(chunks, sizeof(std::int64_t)));
    if (storage->values == nullptr || storage->validity == nullptr || storage->starts == nullptr ||
        storage->missing_in == nullptr) {
        release(storage);
        return nullptr;
    }
    return storage;
}

void retain(ColumnStorage* storage) noexcept {
    storage->references.fetch_add(1, std::memory_order_relaxed);
}

void release(ColumnStorage* storage) noexcept {
    if (storage == nullptr || storage->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    std::free(storage->values);
    std::free(storage->validity);
    std::free(storage->starts);
    std::free(storage->missing_in);
    storage->~ColumnStorage();
    std::free(storage);
    storages_alive.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

// The present cells among bits [begin, end) of `bits`.
SLOPPY_ALWAYS_INLINE std::int64_t count_present(const std::uint8_t* bits, std::int64_t begin,
                                                std::int64_t end) noexcept {
    std::int64_t present = 0;
    std::int64_t i = begin;
    for (; i < end && (i & 7) != 0; ++i) {
        present += (bits[i >> 3] >> (i & 7)) & 1;
    }
    for (; i + 64 <= end; i += 64) {
        std::uint64_t word;
        std::memcpy(&word, bits + (i >> 3), 8);
        present += std::popcount(word);
    }
    for (; i < end; ++i) {
        present += (bits[i >> 3] >> (i & 7)) & 1;
    }
    return present;
}

void release_schema(ArrowSchema* schema) noexcept { schema->release = nullptr; }

struct ArrayExport {
    ColumnStorage* storage;
    const void* buffers[2];
};

void release_array(ArrowArray* array) noexcept {
    auto* exported = static_cast<ArrayExport*>(array->private_data);
    release(exported->storage);
    std::free(exported);
    array->release = nullptr;
}

struct StreamExport {
    ColumnStorage* storage;
    std::int64_t next;
};

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) noexcept {
    (void)stream;
    export_schema(*out);
    return 0;
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) noexcept {
    auto* state = static_cast<StreamExport*>(stream->private_data);
    if (state->next >= state->storage->chunk_count) {
        std::memset(out, 0, sizeof *out);  // the end of the stream: a released array
        return 0;
    }
    if (!export_array(*state->storage, state->next, *out)) {
        return ENOMEM;
    }
    ++state->next;
    return 0;
}

const char* stream_error(ArrowArrayStream* stream) noexcept {
    (void)stream;
    return "out of memory";
}

void release_stream(ArrowArrayStream* stream) noexcept {
    auto* state = static_cast<StreamExport*>(stream->private_data);
    release(state->storage);
    std::free(state);
    stream->release = nullptr;
}

}  // namespace

namespace {

SLOPPY_ALWAYS_INLINE void count_missing_in_chunks(ColumnStorage& storage) noexcept {
    storage.missing = 0;
    for (std::int64_t chunk = 0; chunk < storage.chunk_count; ++chunk) {
        const std::int64_t begin = storage.starts[chunk];
        const std::int64_t end = storage.starts[chunk + 1];
        storage.missing_in[chunk] = (end - begin) - count_present(storage.validity, begin, end);
        storage.missing += storage.missing_in[chunk];
    }
}

#if SLOPPY_X86_LEVEL >= 1
// Built with POPCNT for the CPUs that the dispatch gives the short-cell reader's vector path.
SLOPPY_CELL_TARGET void count_missing_with_popcnt(ColumnStorage& storage) noexcept {
    count_missing_in_chunks(storage);
}

const bool cpu_has_popcnt = sloppy::chosen_cell_path() == sloppy::CellPath::Ssse3;
#endif

}  // namespace

void count_missing(ColumnStorage& storage) noexcept {
#if SLOPPY_X86_LEVEL >= 1
    if (cpu_has_popcnt) {
        count_missing_with_popcnt(storage);
        return;
    }
#endif
    count_missing_in_chunks(storage);
}

void export_schema(ArrowSchema& out) noexcept {
    out = {};
    out.format = "g";
    out.name = "";
    out.flags = ARROW_FLAG_NULLABLE;
    out.release = release_schema;
}

bool export_array(ColumnStorage& storage, std::int64_t chunk, ArrowArray& out) noexcept {
    out = {};
    auto* exported = static_cast<ArrayExport*>(std::malloc(sizeof(ArrayExport)));
    if (exported == nullptr) {
        return false;
    }
    retain(&storage);
    exported->storage = &storage;
    out.length = chunk < 0 ? storage.length : storage.starts[chunk + 1] - storage.starts[chunk];
    // An empty chunk is exported at offset 0: a consumer may drop the buffers of an empty
    // array and keep its offset, which would then point past them.
    out.offset = chunk < 0 || out.length == 0 ? 0 : storage.starts[chunk];
    out.null_count = chunk < 0 ? storage.missing : storage.missing_in[chunk];
    // An all-present column leaves out its bitmap, as the interface allows.
    exported->buffers[0] = out.null_count == 0 ? nullptr : storage.validity;
    exported->buffers[1] = storage.values;
    out.n_buffers = 2;
    out.buffers = exported->buffers;
    out.release = release_array;
    out.private_data = exported;
    return true;
}

bool export_stream(ColumnStorage& storage, ArrowArrayStream& out) noexcept {
    out = {};
    auto* state = static_cast<StreamExport*>(std::malloc(sizeof(StreamExport)));
    if (state == nullptr) {
        return false;
    }
    retain(&storage);
    *state = {&storage, 0};
    out.get_schema = stream_schema;
    out.get_next = stream_next;
    out.get_last_error = stream_error;
    out.release = release_stream;
    out.private_data = state;
    return true;
}

}  // namespace columns
