// The block loop over text cells, built twice: for any CPU, and with the instructions of the
// short-cell reader's vector path (POPCNT and BMI among them) for the CPUs the dispatch
// chooses that path on, so that its bit counts are single instructions.
#include "text_blocks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "sloppy/kernels/dispatch.hpp"

namespace columns {

namespace {

// Whether the offsets of `count` cells from `offsets` on are in order and within the array's
// first and last offsets: every cell passes the check the cell-by-cell conversion makes of it.
template <class Offset>
SLOPPY_ALWAYS_INLINE bool offsets_in_order(const void* offsets, std::int64_t count,
                                           std::int64_t first_offset,
                                           std::int64_t last_offset) noexcept {
    // Pairs read independently, so that the loop takes whole vectors of them.
    unsigned out_of_order = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        out_of_order |=
            static_cast<unsigned>(load<Offset>(offsets, i + 1) < load<Offset>(offsets, i));
    }
    return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset &&
           load<Offset>(offsets, count) <= last_offset;
}

template <class Offset>
SLOPPY_ALWAYS_INLINE std::int64_t text_blocks(const ChunkReader& reader, const CellRules& rules,
                                              std::int64_t begin, std::int64_t end,
                                              OutputRange& output) noexcept {
    const std::int64_t base = reader.offset;
    for (std::int64_t block = begin; block < end; block += 64) {
        const std::int64_t count = std::min<std::int64_t>(64, end - block);
        const std::int64_t slot = block - begin;
        const void* const offsets =
            static_cast<const char*>(reader.values) + (base + block) * std::int64_t{sizeof(Offset)};
        if (!offsets_in_order<Offset>(offsets, count, reader.first_offset, reader.last_offset))
            [[unlikely]] {
            return block;
        }
        const auto cells = static_cast<std::size_t>(count);
        std::uint64_t present =
            rules.reading.is_default()
                ? sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot)
                : sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot, rules.reading);
        if (reader.validity != nullptr) {
            const std::uint64_t valid = bits_from(reader.validity, base + block, count);
            // Null cells were read like the others (their offsets are checked all the same)
            // and are missing whatever they hold.
            for (std::uint64_t nulls = present & ~valid; nulls != 0; nulls &= nulls - 1) {
                output.out[slot + std::countr_zero(nulls)] = missing_value;
            }
            present &= valid;
        }
        set_bits(output.validity, output.bit + slot, present, count);
        output.missing_cells += count - std::popcount(present);
    }
    return end;
}

// Up to 64 cells of a view layout gathered into one buffer of offsets and bytes, so that the
// block reader takes them as it takes a string column's. A cell too long for the buffer is read
// on its own and its value set beside the others.
struct ViewBlock {
    static constexpr std::int64_t byte_capacity = 4096;
    // Bytes that cells of data buffers may take: the rest is kept for up to 64 inline cells,
    // which then never need a check of room.
    static constexpr std::int64_t buffer_room = byte_capacity - std::int64_t{64} * 12;
    std::int32_t offsets[65];
    std::uint64_t set;      // the cells read on their own
    std::uint64_t present;  // and which of them hold a number
    double values[64];
    alignas(16) char bytes[byte_capacity + padded_read];
};

// Gathers cells [block, block + count) of `reader` into `gathered`, checking each valid cell as
// the cell-by-cell conversion does; false at the first that fails. `count` is lowered where the
// next cell's bytes would not fit. Null cells are gathered empty, their views unread.
SLOPPY_ALWAYS_INLINE bool gather_views(const ChunkReader& reader, const CellRules& rules,
                                       std::int64_t block, std::int64_t& count,
                                       ViewBlock& gathered) noexcept {
    const std::int64_t base = reader.offset + block;
    const char* const views = static_cast<const char*>(reader.values) + base * 16;
    const std::uint64_t valid =
        reader.validity == nullptr ? ~std::uint64_t{0} : bits_from(reader.validity, base, count);
    std::int64_t used = 0;
    gathered.offsets[0] = 0;
    gathered.set = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const char* const view = views + i * 16;
        if (((valid >> i) & 1) == 0) {
            gathered.offsets[i + 1] = static_cast<std::int32_t>(used);
            continue;
        }
        const auto size = load<std::int32_t>(view, 0);
        if (size <= 12) {
            if (size < 0) [[unlikely]] {
                return false;
            }
            // An inline text lies within its view's sixteen bytes; the copy of all twelve is
            // one load and store whatever its size.
            std::memcpy(gathered.bytes + used, view + 4, 12);
            used += size;
            gathered.offsets[i + 1] = static_cast<std::int32_t>(used);
            continue;
        }
        const auto buffer = load<std::int32_t>(view, 2);
        const auto start = load<std::int32_t>(view, 3);
        if (buffer < 0 || buffer >= reader.variadic_count) [[unlikely]] {
            return false;
        }
        const auto buffer_size = load<std::int64_t>(reader.variadic_sizes, buffer);
        if (!fits(start, size, buffer_size) || reader.variadic[buffer] == nullptr) [[unlikely]] {
            return false;
        }
        const char* const bytes = static_cast<const char*>(reader.variadic[buffer]) + start;
        if (size > ViewBlock::buffer_room) [[unlikely]] {
            const std::string_view text(bytes, static_cast<std::size_t>(size));
            const CellValue cell = fits(start, padded_read, buffer_size)
                                       ? read_padded_text(rules, text)
                                       : read_text(rules, text);
            gathered.values[i] = cell.value;
            gathered.set |= std::uint64_t{1} << i;
            gathered.present =
                (gathered.present & ~(std::uint64_t{1} << i)) | std::uint64_t{cell.present} << i;
            gathered.offsets[i + 1] = static_cast<std::int32_t>(used);
            continue;
        }
        if (size > ViewBlock::buffer_room - used) {
            count = i;
            return true;
        }
        // Sixteen bytes at a time where the buffer holds them, which the block's padding
        // leaves room for.
        const std::int64_t whole = (size + 15) & ~std::int64_t{15};
        if (fits(start, whole, buffer_size)) {
            for (std::int64_t k = 0; k < whole; k += 16) {
                std::memcpy(gathered.bytes + used + k, bytes + k, 16);
            }
        } else {
            std::memcpy(gathered.bytes + used, bytes, static_cast<std::size_t>(size));
        }
        used += size;
        gathered.offsets[i + 1] = static_cast<std::int32_t>(used);
    }
    return true;
}

SLOPPY_ALWAYS_INLINE std::int64_t view_blocks(const ChunkReader& reader, const CellRules& rules,
                                              std::int64_t begin, std::int64_t end,
                                              OutputRange& output) noexcept {
    // Zeroed once, so that the bytes past a cell that the reader loads are never undefined.
    ViewBlock gathered{};
    for (std::int64_t block = begin; block < end;) {
        std::int64_t count = std::min<std::int64_t>(64, end - block);
        if (!gather_views(reader, rules, block, count, gathered)) [[unlikely]] {
            return block;
        }
        const std::int64_t slot = block - begin;
        const auto cells = static_cast<std::size_t>(count);
        const std::int64_t size = ViewBlock::byte_capacity + padded_read;
        std::uint64_t present =
            rules.reading.is_default()
                ? sloppy::read_cells<std::int32_t>(gathered.bytes, size, gathered.offsets, cells,
                                                   output.out + slot)
                : sloppy::read_cells<std::int32_t>(gathered.bytes, size, gathered.offsets, cells,
                                                   output.out + slot, rules.reading);
        for (std::uint64_t bits = gathered.set; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            output.out[slot + i] = gathered.values[i];
        }
        present = (present & ~gathered.set) | (gathered.present & gathered.set);
        // Null cells were gathered empty, and an empty text holds no number.
        set_bits(output.validity, output.bit + slot, present, count);
        output.missing_cells += count - std::popcount(present);
        block += count;
    }
    return end;
}

std::int64_t plain_view_blocks(const ChunkReader& reader, const CellRules& rules,
                               std::int64_t begin, std::int64_t end, OutputRange& output) noexcept {
    return view_blocks(reader, rules, begin, end, output);
}

template <class Offset>
std::int64_t plain_text_blocks(const ChunkReader& reader, const CellRules& rules,
                               std::int64_t begin, std::int64_t end, OutputRange& output) noexcept {
    return text_blocks<Offset>(reader, rules, begin, end, output);
}

#if SLOPPY_X86_LEVEL >= 1
template <class Offset>
SLOPPY_CELL_TARGET std::int64_t vector_text_blocks(const ChunkReader& reader,
                                                   const CellRules& rules, std::int64_t begin,
                                                   std::int64_t end, OutputRange& output) noexcept {
    return text_blocks<Offset>(reader, rules, begin, end, output);
}

SLOPPY_CELL_TARGET std::int64_t vector_view_blocks(const ChunkReader& reader,
                                                   const CellRules& rules, std::int64_t begin,
                                                   std::int64_t end, OutputRange& output) noexcept {
    return view_blocks(reader, rules, begin, end, output);
}

// Filled while the library loads, before any thread can call in.
const bool cpu_has_cell_path = sloppy::chosen_cell_path() == sloppy::CellPath::Ssse3;
#endif

}  // namespace

template <class Offset>
std::int64_t convert_text_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end,
                                 OutputRange& output) noexcept {
#if SLOPPY_X86_LEVEL >= 1
    if (cpu_has_cell_path) {
        return vector_text_blocks<Offset>(reader, rules, begin, end, output);
    }
#endif
    return plain_text_blocks<Offset>(reader, rules, begin, end, output);
}

std::int64_t convert_view_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end,
                                 OutputRange& output) noexcept {
#if SLOPPY_X86_LEVEL >= 1
    if (cpu_has_cell_path) {
        return vector_view_blocks(reader, rules, begin, end, output);
    }
#endif
    return plain_view_blocks(reader, rules, begin, end, output);
}

template std::int64_t convert_text_blocks<std::int32_t>(const ChunkReader&, const CellRules&,
                                                        std::int64_t, std::int64_t,
                                                        OutputRange&) noexcept;
template std::int64_t convert_text_blocks<std::int64_t>(const ChunkReader&, const CellRules&,
                                                        std::int64_t, std::int64_t,
                                                        OutputRange&) noexcept;

}  // namespace columns
