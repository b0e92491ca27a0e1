// A block of consecutive cells gathered from Python objects: their texts copied into one buffer
// of offsets and bytes, read 64 at a time by the same block reader as an Arrow string column's
// cells, and the cells that are no text of that buffer (numbers, wide texts) set beside them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffer_access.hpp"
#include "cell_value.hpp"
#include "column_storage.hpp"
#include "sloppy/attributes.hpp"
#include "sloppy/cell_reader.hpp"

namespace columns {

class TextBlock {
public:
    static constexpr std::int64_t cell_capacity = 2048;
    static constexpr std::int64_t byte_capacity = 32768;

    // Cells are added from `first` on, and read into `storage`.
    TextBlock(ColumnStorage& storage, const CellRules& rules, std::int64_t first = 0) noexcept
        : storage_(storage),
          rules_(rules),
          memory_(static_cast<char*>(std::calloc(1, memory_size))),
          first_(first) {
        if (memory_ != nullptr) {
            offsets_ = reinterpret_cast<std::int32_t*>(memory_);
            values_ = reinterpret_cast<double*>(memory_ + values_at);
            bytes_ = memory_ + bytes_at;
        }
    }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
    ~TextBlock() { std::free(memory_); }

    [[nodiscard]] bool allocated() const noexcept { return memory_ != nullptr; }
    [[nodiscard]] bool full() const noexcept { return count_ == cell_capacity; }

    // Where the next cell's text of `size` bytes goes, or null where the bytes do not fit;
    // add_text then takes it. Up to sixteen bytes past `size` may be written as well.
    [[nodiscard]] SLOPPY_ALWAYS_INLINE char* room(std::int64_t size) noexcept {
        return size <= byte_capacity - used_ ? bytes_ + used_ : nullptr;
    }
    SLOPPY_ALWAYS_INLINE void add_text(std::int64_t size) noexcept {
        used_ += size;
        offsets_[++count_] = static_cast<std::int32_t>(used_);
    }
    // Adds texts of at most `most` bytes each (with sixteen more written past one), for cells
    // from `i` up to `end`, while the block has room for them and `add(i, to)` writes cell i's
    // text at `to` and gives its size, or -1 for a cell it leaves to the caller: the common
    // cells in one loop, with the block's counts held in registers. Gives the first cell not
    // added.
    template <class Add>
    SLOPPY_ALWAYS_INLINE std::int64_t add_texts(std::int64_t i, std::int64_t end, std::int64_t most,
                                                Add add) noexcept {
        char* const bytes = bytes_;
        std::int32_t* const offsets = offsets_;
        std::int64_t count = count_;
        std::int64_t used = used_;
        const std::int64_t last = std::min(end, i + (cell_capacity - count));
        for (; i < last && used <= byte_capacity - most; ++i) {
            const std::int64_t size = add(i, bytes + used);
            if (size < 0) {
                break;
            }
            used += size;
            offsets[++count] = static_cast<std::int32_t>(used);
        }
        count_ = count;
        used_ = used;
        return i;
    }
    // A cell without a text: missing, and never a text without a number.
    SLOPPY_ALWAYS_INLINE void add_empty() noexcept {
        offsets_[++count_] = static_cast<std::int32_t>(used_);
    }
    // A cell whose value was found otherwise.
    SLOPPY_ALWAYS_INLINE void add_value(CellValue cell) noexcept {
        const std::int64_t slot = count_;
        values_[slot] = cell.present ? cell.value : missing_value;
        set_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        present_[slot >> 6] |= std::uint64_t{cell.present} << (slot & 63);
        add_empty();
    }

    // Reads the cells added since the last read into the storage and starts a new block after
    // them. Where errors raise, `text_fault(i)` is asked, in order, of every cell i of the
    // buffer without a number, and sets the error and gives false for a text that is not
    // blank; the first such stops the read with false.
    template <class TextFault>
    bool read(TextFault&& text_fault) noexcept {
        for (std::int64_t group = 0; group < count_; group += 64) {
            const std::int64_t cells = std::min<std::int64_t>(64, count_ - group);
            const std::int64_t index = first_ + group;
            const std::uint64_t present = read_group(group);
            if (rules_.raise_errors) {
                const std::uint64_t set = set_[group >> 6];
                const std::uint64_t all =
                    cells == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << cells) - 1;
                for (std::uint64_t bits = ~present & ~set & all; bits != 0; bits &= bits - 1) {
                    if (!text_fault(index + std::countr_zero(bits))) {
                        clear_marks(group);
                        return false;
                    }
                }
            }
            clear_marks(group, group + 64);
            set_bits(storage_.validity, index, present, cells);
        }
        restart();
        return true;
    }

    // The same read in two halves, for a block read on another thread while this one fills
    // the next (where errors do not raise): read_values() writes the values alone, as its
    // cells' validity bits may share bytes with the next block's, and commit(), on the
    // filling thread, sets those bits and starts the block afresh from `first`.
    void read_values() noexcept {
        for (std::int64_t group = 0; group < count_; group += 64) {
            presence_[group >> 6] = read_group(group);
        }
        clear_marks(0);
    }
    void commit(std::int64_t first) noexcept {
        for (std::int64_t group = 0; group < count_; group += 64) {
            set_bits(storage_.validity, first_ + group, presence_[group >> 6],
                     std::min<std::int64_t>(64, count_ - group));
        }
        restart();
        first_ = first;
    }
    // Starts the block, which holds no cells, from cell `first`.
    void start_at(std::int64_t first) noexcept { first_ = first; }
    // Whether the block should be handed over before the next cell: full, or too near the end
    // of its bytes for a text of common length.
    [[nodiscard]] bool nearly_full() const noexcept {
        return count_ == cell_capacity || used_ > byte_capacity - 1024;
    }

private:
    static constexpr std::int64_t padding = 16;
    // The offsets, an even number of them so that the values after them stay aligned.
    static constexpr std::int64_t values_at = (cell_capacity + 2) * 4;
    static constexpr std::int64_t bytes_at = values_at + cell_capacity * 8;
    static constexpr std::size_t memory_size = bytes_at + byte_capacity + padding;

    // The marks of add_value cleared for the groups from `from` (up to `to`).
    void clear_marks(std::int64_t from, std::int64_t to = cell_capacity) noexcept {
        for (std::int64_t group = from; group < std::min(count_, to); group += 64) {
            set_[group >> 6] = 0;
            present_[group >> 6] = 0;
        }
    }

    void restart() noexcept {
        first_ += count_;
        count_ = 0;
        used_ = 0;
    }

    // Reads the (up to) 64 cells of the group from `group` into the storage, with the values
    // set by add_value, and gives their presence bits. The marks stay for the caller.
    std::uint64_t read_group(std::int64_t group) noexcept {
        const std::int64_t cells = std::min<std::int64_t>(64, count_ - group);
        double* const out = storage_.values + first_ + group;
        // The buffer's padding lets sixteen bytes be read from any cell's start.
        const std::int64_t size = byte_capacity + padding;
        const auto n = static_cast<std::size_t>(cells);
        std::uint64_t present =
            rules_.reading.is_default()
                ? sloppy::read_cells<std::int32_t>(bytes_, size, offsets_ + group, n, out)
                : sloppy::read_cells<std::int32_t>(bytes_, size, offsets_ + group, n, out,
                                                   rules_.reading);
        const std::uint64_t set = set_[group >> 6];
        if (set != 0) [[unlikely]] {
            for (std::uint64_t bits = set; bits != 0; bits &= bits - 1) {
                const int slot = std::countr_zero(bits);
                out[slot] = values_[group + slot];
            }
            present = (present & ~set) | present_[group >> 6];
        }
        return present;
    }

    ColumnStorage& storage_;
    const CellRules& rules_;
    char* memory_;
    std::int32_t* offsets_ = nullptr;  // offsets_[0] is 0: each block starts the buffer afresh
    double* values_ = nullptr;         // the values set by add_value, by slot
    char* bytes_ = nullptr;
    std::uint64_t set_[cell_capacity / 64] = {};       // the slots set by add_value
    std::uint64_t present_[cell_capacity / 64] = {};   // those of them present
    std::uint64_t presence_[cell_capacity / 64] = {};  // read_values' bits, for commit()
    std::int64_t first_;                               // the index of the block's first cell
    std::int64_t count_ = 0;                           // its cells so far
    std::int64_t used_ = 0;                            // and their bytes
};

// Copies `size` bytes, from `Bytes` to twice as many, as their first and last `Bytes`, which may
// overlap.
template <std::size_t Bytes>
SLOPPY_ALWAYS_INLINE void copy_ends(char* to, const char* from, std::int64_t size) noexcept {
    const std::int64_t last = size - static_cast<std::int64_t>(Bytes);
    char head[Bytes];
    char tail[Bytes];
    std::memcpy(head, from, Bytes);
    std::memcpy(tail, from + last, Bytes);
    std::memcpy(to, head, Bytes);
    std::memcpy(to + last, tail, Bytes);
}

// Copies `size` bytes, at most sixteen, reading none past them; the destination takes up to
// sixteen bytes whatever the size.
SLOPPY_ALWAYS_INLINE void copy_short(char* to, const void* from, std::int64_t size) noexcept {
    const auto* const source = static_cast<const char*>(from);
    if (size >= 8) {
        copy_ends<8>(to, source, size);
    } else if (size >= 4) {
        copy_ends<4>(to, source, size);
    } else if (size > 0) {
        to[0] = source[0];
        to[size >> 1] = source[size >> 1];
        to[size - 1] = source[size - 1];
    }
}

// Copies `size` bytes, at most sixteen, from `from`, the eight bytes before which are readable,
// without a branch on the size: the destination takes sixteen bytes, any bytes past the text.
// Each word is loaded so that it ends where its part of the text ends, and the bytes before
// that part are shifted out.
SLOPPY_ALWAYS_INLINE void copy_ending_at(char* to, const char* from, std::int64_t size) noexcept {
    const std::int64_t head = std::min<std::int64_t>(size, 8);
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, from + head - 8, 8);
    std::memcpy(&high, from + size - 8, 8);
    // A shift of 64 bits (for a text of eight bytes, or of none) is one of 0: the word then
    // holds bytes past the text.
    low >>= static_cast<unsigned>(8 - head) * 8 & 63;
    high >>= static_cast<unsigned>(16 - size) * 8 & 63;
    std::memcpy(to, &low, 8);
    std::memcpy(to + 8, &high, 8);
}

#if defined(__SSE2__)
// Sixteen UCS-4 units from `at` narrowed to bytes (units of 0x80 up to 2^31 give bytes of 0x80
// or above), with the units OR-ed together lane by lane and the lanes of those of 2^31 and up.
// Inlined, so that what a caller does not use is never computed.
struct NarrowedUnits {
    __m128i bytes;
    __m128i any;
    std::uint32_t signs;
};
SLOPPY_ALWAYS_INLINE NarrowedUnits narrow_sixteen(const std::uint32_t* at) noexcept {
    const auto* const vectors = reinterpret_cast<const __m128i*>(at);
    const __m128i a = _mm_loadu_si128(vectors);
    const __m128i b = _mm_loadu_si128(vectors + 1);
    const __m128i c = _mm_loadu_si128(vectors + 2);
    const __m128i d = _mm_loadu_si128(vectors + 3);
    const auto sign_of = [](__m128i units) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(units)));
    };
    return {_mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)),
            _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)),
            sign_of(a) | sign_of(b) << 4 | sign_of(c) << 8 | sign_of(d) << 12};
}

// Whether any of the units OR-ed into `any` is 0x80 or above.
SLOPPY_ALWAYS_INLINE bool beyond_ascii(__m128i any) noexcept {
    const __m128i high = _mm_and_si128(any, _mm_set1_epi32(~0x7F));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF;
}

// The lanes of `bytes` that are not NUL, as bits.
SLOPPY_ALWAYS_INLINE std::uint32_t filled_lanes(__m128i bytes) noexcept {
    return static_cast<std::uint32_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()))) ^
           0xFFFFU;
}
#endif

// The lanes up to the highest set one of `filled`, none where none is: without a branch on an
// empty mask.
constexpr std::int64_t lanes_through_last(std::uint64_t filled) noexcept {
    return 63 - std::countl_zero(filled << 1 | 1);
}

// Narrows `width` UCS-4 units into bytes at `to`, which takes sixteen bytes more, and gives the
// count of bytes up to the last unit that is not NUL; -1 where a unit is not ASCII. `readable`
// units may be read from `units` (at least `width`), so that whole vectors may be loaded past
// the cell's end.
SLOPPY_ALWAYS_INLINE std::int64_t narrow_ascii(char* to, const std::uint32_t* units,
                                               std::int64_t width, std::int64_t readable) noexcept {
    std::int64_t length = 0;
    std::int64_t k = 0;
#if defined(__SSE2__)
    // Sixteen units at a time, the last sixteen ending where the cell ends (over some narrowed
    // already, where the width is no multiple of sixteen): no lane lies past the cell, and no
    // branch depends on the text. Up to 32 units, that is the first sixteen and the last, their
    // count found from their two masks at once.
    if (width >= 16 && width <= 32) {
        const auto shift = static_cast<unsigned>(width - 16);  // where the last sixteen start
        const NarrowedUnits first = narrow_sixteen(units);
        const NarrowedUnits last = narrow_sixteen(units + shift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first.bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + shift), last.bytes);
        if (beyond_ascii(_mm_or_si128(first.any, last.any))) {
            return -1;
        }
        return lanes_through_last(filled_lanes(first.bytes) |
                                  std::uint64_t{filled_lanes(last.bytes)} << shift);
    }
    if (width > 32) {
        bool wide = false;
        for (;; k = std::min(k + 16, width - 16)) {
            const NarrowedUnits chunk = narrow_sixteen(units + k);
            // Past the first 32 units, most cells of a wide array hold only padding: sixteen
            // NULs are written as such (an embedded run of them stays in the text) and
            // change nothing else.
            if (k >= 32 && filled_lanes(chunk.any) == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_setzero_si128());
                if (k + 16 == width) {
                    return wide ? -1 : length;
                }
                continue;
            }
            wide |= beyond_ascii(chunk.any);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), chunk.bytes);
            // Past the last unit that is not NUL among these, or none where all are.
            const std::int64_t top = lanes_through_last(filled_lanes(chunk.bytes));
            length = top != 0 ? k + top : length;
            if (k + 16 == width) {
                return wide ? -1 : length;
            }
        }
    }
    if (readable >= 16) {
        // A narrower cell's units and those after it, which are masked out.
        const NarrowedUnits cell = narrow_sixteen(units);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), cell.bytes);
        const std::uint32_t in_cell = (std::uint32_t{1} << width) - 1;
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(cell.bytes)) | cell.signs;
        if ((high & in_cell) != 0) {
            return -1;
        }
        return lanes_through_last(filled_lanes(cell.bytes) & in_cell);
    }
#else
    static_cast<void>(readable);
#endif
    std::uint32_t wide = 0;
    for (; k < width; ++k) {
        wide |= units[k];
        to[k] = static_cast<char>(units[k]);
        if (units[k] != 0) {
            length = k + 1;
        }
    }
    return wide < 0x80 ? length : -1;
}

// The count of `width` UCS-4 units up to the last that is not NUL.
inline std::int64_t without_trailing_nuls(const std::uint32_t* units, std::int64_t width) noexcept {
    std::int64_t length = width;
#if defined(__SSE2__)
    for (; length >= 4; length -= 4) {
        __m128i four;
        std::memcpy(&four, units + length - 4, 16);
        const auto set = static_cast<std::uint32_t>(
                             _mm_movemask_epi8(_mm_cmpeq_epi32(four, _mm_setzero_si128()))) ^
                         0xFFFF;
        if (set != 0) {
            // Four bits a unit: the highest set one is in the last unit that is not NUL.
            return length - 4 + (31 - std::countl_zero(set)) / 4 + 1;
        }
    }
#endif
    while (length > 0 && units[length - 1] == 0) {
        --length;
    }
    return length;
}

}  // namespace columns
