// Structural checks of imported Arrow arrays, and the readers they fill.
#include "arrow_checks.hpp"

#include <cstdlib>
#include <limits>

#include "buffer_access.hpp"

namespace columns {

DictionaryValues::~DictionaryValues() {
    // Plain free, as check_array gets both arrays from malloc and calloc. A column without a
    // dictionary leaves them null, which free accepts.
    std::free(values);
    std::free(present);
}

namespace {

using Problem = Status::Problem;

// Checks the buffers of `array` for `layout` and fills `reader`, but for a dictionary.
Status check_plain(const ArrowArray& array, Layout layout, ChunkReader& reader) noexcept {
    // A null release callback is how the Arrow C data interface marks a structure whose contents
    // are gone, so nothing else in it may be relied on.
    if (array.release == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the array was already released");
    }
    // The length is known to be non-negative when the subtraction runs, so it cannot overflow. The
    // limit keeps offset + length, and even sixteen times that sum, within int64 for the index and
    // byte arithmetic that follows.
    if (array.length < 0 || array.offset < 0 ||
        array.offset > std::numeric_limits<std::int64_t>::max() / 16 - array.length) {
        return Status::failure(
            Problem::value, "malformed Arrow column: length %lld and offset %lld are out of range",
            static_cast<long long>(array.length), static_cast<long long>(array.offset));
    }
    // -1 is the interface's way of saying that the nulls were not counted.
    if (array.null_count < -1 || array.null_count > array.length) {
        return Status::failure(
            Problem::value, "malformed Arrow column: null count %lld of %lld cells",
            static_cast<long long>(array.null_count), static_cast<long long>(array.length));
    }
    if (array.n_children != 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %lld children where none are expected",
                               static_cast<long long>(array.n_children));
    }
    const LayoutRow& row = row_of(layout);
    const std::int64_t expected = row.buffers;
    // Views have at least their fixed buffers; a null column has none, or (as some producers
    // export it) a validity buffer that is never read.
    const bool counted = layout == Layout::utf8_view ? array.n_buffers >= 3
                         : layout == Layout::null    ? array.n_buffers == 0 || array.n_buffers == 1
                                                     : array.n_buffers == expected;
    if (!counted) {
        const char* const bound = layout == Layout::utf8_view ? "at least "
                                  : layout == Layout::null    ? "at most "
                                                              : "";
        return Status::failure(Problem::value,
                               "malformed Arrow column: %lld buffers where %s%lld are expected",
                               static_cast<long long>(array.n_buffers), bound,
                               static_cast<long long>(layout == Layout::utf8_view ? 3
                                                      : layout == Layout::null    ? 1
                                                                                  : expected));
    }
    if (array.n_buffers > 0 && array.buffers == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the buffer list is missing");
    }
    // Clears what an earlier array left behind, `scale` and `dictionary` included, which is why
    // check_array sets those two after this call.
    reader = {};
    reader.layout = layout;
    reader.length = array.length;
    reader.offset = array.offset;
    // An empty array is accepted before the pointers in its list are looked at, so they may be
    // null. The reader then keeps null pointers and zero bounds.
    if (layout == Layout::null || array.length == 0) {
        return {};
    }
    reader.validity = static_cast<const std::uint8_t*>(array.buffers[0]);
    // With a count of -1 and no bitmap, all cells are taken as valid; only a count above zero
    // contradicts the missing buffer.
    if (reader.validity == nullptr && array.null_count > 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %lld null cells but no validity buffer",
                               static_cast<long long>(array.null_count));
    }
    if (array.null_count == 0) {
        reader.validity = nullptr;  // an all-valid column may still carry a bitmap
    }
    reader.values = array.buffers[1];
    if (reader.values == nullptr) {
        return Status::failure(Problem::value, "malformed Arrow column: the %s buffer is missing",
                               row.values_name);
    }
    if (has_offsets(layout)) {
        const auto offset_at = [&](std::int64_t i) noexcept {
            return row.offset_width == 4 ? std::int64_t{load<std::int32_t>(reader.values, i)}
                                         : load<std::int64_t>(reader.values, i);
        };
        const std::int64_t first = offset_at(array.offset);
        // An array of n cells has n + 1 offsets: with offset 2 and length 3, entry 2 starts the
        // first cell and entry 5 ends the last. The offsets between them are not looked at here;
        // the conversion holds each cell against these two bounds.
        const std::int64_t last = offset_at(array.offset + array.length);
        if (first < 0) {
            return Status::failure(Problem::value, "malformed Arrow column: negative offset %lld",
                                   static_cast<long long>(first));
        }
        reader.first_offset = first;
        reader.last_offset = last;
        reader.data = static_cast<const char*>(array.buffers[2]);
        if (reader.data == nullptr && last > first) {
            return Status::failure(Problem::value,
                                   "malformed Arrow column: the data buffer is missing");
        }
    }
    if (layout == Layout::utf8_view) {
        // The list is validity, views, the data buffers, then their sizes. With five buffers there
        // are two data buffers, at 2 and 3, and the sizes at 4; with three there are none, and the
        // sizes may be null.
        reader.variadic_count = array.n_buffers - 3;
        reader.variadic = array.buffers + 2;
        reader.variadic_sizes = array.buffers[array.n_buffers - 1];
        if (reader.variadic_count > 0 && reader.variadic_sizes == nullptr) {
            return Status::failure(
                Problem::value,
                "malformed Arrow column: the sizes of the view buffers are missing");
        }
        for (std::int64_t i = 0; i < reader.variadic_count; ++i) {
            if (load<std::int64_t>(reader.variadic_sizes, i) < 0) {
                return Status::failure(
                    Problem::value, "malformed Arrow column: view buffer %lld has a negative size",
                    static_cast<long long>(i));
            }
        }
    }
    return {};
}

}  // namespace

Status check_array(const ArrowArray& array, const ColumnType& type, ChunkReader& reader,
                   DictionaryValues& entries) noexcept {
    Status status = check_plain(array, type.layout, reader);
    // The scale of a dictionary column belongs to its values, not to its indices, so the indices
    // get 0 here and `entries.source` gets the real one below.
    reader.scale = type.dictionary ? 0 : type.scale;
    if (!status.ok() || !type.dictionary) {
        if (status.ok() && array.dictionary != nullptr) {
            return Status::failure(Problem::value,
                                   "malformed Arrow column: a dictionary on a plain column");
        }
        return status;
    }
    reader.dictionary = true;
    // The reader keeps only this address, so `entries` must stay in place as long as the reader is
    // used.
    reader.entries = &entries;
    if (array.dictionary == nullptr) {
        return Status::failure(Problem::value, "malformed Arrow column: the dictionary is missing");
    }
    status = check_plain(*array.dictionary, type.value_layout, entries.source);
    if (!status.ok()) {
        return status;
    }
    entries.source.scale = type.scale;
    if (array.dictionary->dictionary != nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: a dictionary inside the dictionary");
    }
    const auto size = static_cast<std::size_t>(entries.source.length);
    // Entries used before give up their old arrays first. The length passed check_plain, so size *
    // 8 cannot overflow, and the extra 8 bytes keep both requests above zero, so null means
    // failure even for an empty dictionary. `present` must start zeroed, since conversion only
    // sets bits in it. A length of 0 puts every index out of range until the values are converted.
    std::free(entries.values);
    std::free(entries.present);
    entries.values = static_cast<double*>(std::malloc(size * sizeof(double) + 8));
    entries.present = static_cast<std::uint8_t*>(std::calloc(size + 8, 1));  // unpacked later
    entries.length = 0;
    if (entries.values == nullptr || entries.present == nullptr) {
        return Status::failure(Problem::memory, "out of memory for a dictionary of %lld values",
                               static_cast<long long>(entries.source.length));
    }
    return {};
}

}  // namespace columns
