// The block loop over text cells, built twice: for any CPU, and with the instructions of the
// short-cell reader's vector path (POPCNT and BMI among them) for the CPUs the dispatch
// chooses that path on, so that its bit counts are single instructions.
#include "text_blocks.hpp"

#include <algorithm>
#include <bit>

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

template std::int64_t convert_text_blocks<std::int32_t>(const ChunkReader&, const CellRules&,
                                                        std::int64_t, std::int64_t,
                                                        OutputRange&) noexcept;
template std::int64_t convert_text_blocks<std::int64_t>(const ChunkReader&, const CellRules&,
                                                        std::int64_t, std::int64_t,
                                                        OutputRange&) noexcept;

}  // namespace columns
