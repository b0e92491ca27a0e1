// The cell reader's drivers: which reader a set of reading rules gets (one instantiation per
// set of them), the loops over a buffer's cells, and the choice between the steps of
// cell_steps.hpp (SSSE3 where the kernel dispatch chooses it, NEON on 64-bit ARM) and the full
// conversion.
#include "cell_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "attributes.hpp"
#include "cell_steps.hpp"
#include "fixed_rules.hpp"
#include "kernels/dispatch.hpp"
#include "sloppy_text.hpp"
#include "thresholds.hpp"

namespace sloppy {
namespace {

template <class Offset>
SLOPPY_ALWAYS_INLINE std::int64_t offset_at(const void* offsets, std::size_t i) noexcept {
    Offset offset;
    std::memcpy(&offset, static_cast<const char*>(offsets) + i * sizeof(Offset), sizeof offset);
    return offset;
}

// Whether every byte of `text` is ASCII, eight at a time.
bool is_ascii(std::string_view text) noexcept {
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        wide |= word;
    }
    for (; i < text.size(); ++i) {
        wide |= static_cast<unsigned char>(text[i]);
    }
    return (wide & 0x8080808080808080U) == 0;
}

// NaN in the slots of `values` whose bits in `missing` are set.
SLOPPY_ALWAYS_INLINE void mark_missing(double* values, std::uint64_t missing) noexcept {
    for (; missing != 0; missing &= missing - 1) {
        values[std::countr_zero(missing)] = std::numeric_limits<double>::quiet_NaN();
    }
}

// The bits of the first `count` cells, `count` at most 64.
SLOPPY_ALWAYS_INLINE std::uint64_t first_bits(std::size_t count) noexcept {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The block loops take std::int32_t offsets; those of std::int64_t are made relative to the
// block's first one first, so that each reader has one loop.
template <class Reader>
std::uint64_t read_cells_through_core(const char* data, const void* offsets, std::size_t count,
                                      double* values, const Reader& reader) noexcept {
    std::uint64_t present = 0;
    std::int64_t first = offset_at<std::int32_t>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<std::int32_t>(offsets, i + 1);
        const std::string_view text(data + first, static_cast<std::size_t>(last - first));
        const CellReading reading = reader.long_cell(text);
        values[i] = reading.value;
        present |= std::uint64_t{reading.present} << i;
        first = last;
    }
    mark_missing(values, ~present & first_bits(count));
    return present;
}

#if SLOPPY_CELL_VECTORS

// Filled while the library loads, before any thread can call in.
const bool use_vectors = chosen_cell_path() == (SLOPPY_NEON ? CellPath::Neon : CellPath::Ssse3);

// The cells of more than sixteen bytes among `count` (at most 64), as bits: from their offsets,
// four at a time.
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint64_t longer_cells(const void* offsets,
                                                                   std::size_t count) noexcept {
    std::uint64_t longer = 0;
    std::size_t i = 0;
#if SLOPPY_X86_LEVEL >= 1
    const auto* const at = static_cast<const char*>(offsets);
    // Offsets i to i + 4 are read, so the last four cells are left to the loop below.
    for (; i + 4 <= count; i += 4) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4 * i));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4 * i + 4));
        const __m128i sizes = _mm_sub_epi32(ends, starts);
        const auto four = static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(sizes, _mm_set1_epi32(16)))));
        longer |= std::uint64_t{four} << i;
    }
#elif SLOPPY_NEON
    const auto* const at = static_cast<const std::uint8_t*>(offsets);
    constexpr std::uint32_t weights[4] = {1, 2, 4, 8};
    for (; i + 4 <= count; i += 4) {
        const int32x4_t starts = vreinterpretq_s32_u8(vld1q_u8(at + 4 * i));
        const int32x4_t ends = vreinterpretq_s32_u8(vld1q_u8(at + 4 * i + 4));
        const uint32x4_t hits = vcgtq_s32(vsubq_s32(ends, starts), vdupq_n_s32(16));
        longer |= std::uint64_t{vaddvq_u32(vandq_u32(hits, vld1q_u32(weights)))} << i;
    }
#endif
    for (; i < count; ++i) {
        const std::int64_t size =
            offset_at<std::int32_t>(offsets, i + 1) - offset_at<std::int32_t>(offsets, i);
        longer |= std::uint64_t{size > 16} << i;
    }
    return longer;
}

template <class Reader>
SLOPPY_CELL_TARGET std::uint64_t read_cells_vector(const char* data, std::int64_t size,
                                                   const void* offsets, std::size_t count,
                                                   double* values, const Reader& reader) noexcept {
    // Each cell's presence as a byte of 0 or 1, gathered into bits after the loop.
    alignas(16) std::uint8_t present[64] = {};
    const std::int64_t padded_end = size - 16;  // the last start sixteen bytes may be read from
    // The short cells first, then the longer ones: which a cell is does not follow a pattern
    // in real text, and a branch on it for each cell would follow the data.
    const std::uint64_t longer = longer_cells(offsets, count);
    for (std::uint64_t cells = ~longer & first_bits(count); cells != 0; cells &= cells - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(cells));
        const std::int64_t first = offset_at<std::int32_t>(offsets, i);
        const auto n = static_cast<std::size_t>(offset_at<std::int32_t>(offsets, i + 1) - first);
        const char* const at = data + first;
        const std::string_view text(at, n);
        // The value is stored whatever the presence, and the missing ones marked after the
        // loop, so that no branch follows the data.
        const CellReading reading = first <= padded_end
                                        ? short_cell(reader, load_16(at), text)
                                        : short_cell(reader, load_cell(at, n), text);
        values[i] = reading.value;
        present[i] = static_cast<std::uint8_t>(reading.present);
    }
    for (std::uint64_t cells = longer; cells != 0; cells &= cells - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(cells));
        const std::int64_t first = offset_at<std::int32_t>(offsets, i);
        const auto n = static_cast<std::size_t>(offset_at<std::int32_t>(offsets, i + 1) - first);
        const CellReading reading = long_cell(reader, std::string_view(data + first, n));
        values[i] = reading.value;
        present[i] = static_cast<std::uint8_t>(reading.present);
    }
    const std::uint64_t bits = presence_bits(present);
    mark_missing(values, ~bits & first_bits(count));
    return bits;
}

#endif

// A cell through the vectors where they were chosen (a long one as long_cell says); `padded`
// where sixteen bytes may be read from its start.
template <class Reader>
CellReading read_any(std::string_view text, bool padded, const Reader& reader) noexcept {
#if SLOPPY_CELL_VECTORS
    if (use_vectors) {
        return text.size() > 16 ? long_cell_apart(reader, text) : read_short(text, padded, reader);
    }
#else
    static_cast<void>(padded);
#endif
    return reader.long_cell(text);
}

// A cell under `Rules` (UTF-8, or `Latin1`). Digits of other scripts are wide characters, so
// that under them a cell of ASCII reads as under 0 to 9, and the others take the full
// conversion.
template <bool Latin1, class Rules>
CellReading one_cell(std::string_view text, bool padded) noexcept {
    if constexpr (Rules::rules.digits == ReadingRules::Digits::Any) {
        if (!is_ascii(text)) {
            return through_core<Latin1>(text, Rules::rules);
        }
        return one_cell<Latin1, typename Rules::ascii_digits>(text, padded);
    } else {
        return read_any(text, padded, RulesReader<Latin1, Rules>{});
    }
}

// A block of cells under rules whose readers have no block loop of their own, one cell at a
// time.
template <class Rules>
struct OneCellReader {
    [[nodiscard]] static CellReading long_cell(std::string_view text) noexcept {
        return one_cell<false, Rules>(text, false);
    }
};

template <class Reader>
std::uint64_t read_blocks(const char* data, std::int64_t size, const void* offsets,
                          std::size_t count, double* values, const Reader& reader) noexcept {
#if SLOPPY_CELL_VECTORS
    if (use_vectors) {
        return read_cells_vector(data, size, offsets, count, values, reader);
    }
#else
    static_cast<void>(size);
#endif
    return read_cells_through_core(data, offsets, count, values, reader);
}

// The std::int64_t offsets of `count` cells (at most 64) as std::int32_t ones from the first,
// where the cells' bytes span fewer than 2 GiB.
struct NarrowOffsets {
    std::int64_t base;
    bool fits;
    std::int32_t at[65];

    NarrowOffsets(const void* offsets, std::size_t count) noexcept
        : base(offset_at<std::int64_t>(offsets, 0)),
          fits(offset_at<std::int64_t>(offsets, count) - base <=
               std::numeric_limits<std::int32_t>::max()) {
        if (fits) {
            for (std::size_t i = 0; i <= count; ++i) {
                at[i] = static_cast<std::int32_t>(offset_at<std::int64_t>(offsets, i) - base);
            }
        }
    }
};

// The cells of std::int64_t offsets that span 2 GiB or more, one at a time by `read`.
template <class Read>
std::uint64_t read_cells_apart(const char* data, const void* offsets, std::size_t count,
                               double* values, const Read& read) noexcept {
    std::uint64_t present = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t first = offset_at<std::int64_t>(offsets, i);
        const std::int64_t last = offset_at<std::int64_t>(offsets, i + 1);
        const CellReading reading =
            read(std::string_view(data + first, static_cast<std::size_t>(last - first)));
        values[i] = reading.present ? reading.value : std::numeric_limits<double>::quiet_NaN();
        present |= std::uint64_t{reading.present} << i;
    }
    return present;
}

// The cells of std::int64_t offsets: by `read_block` over their offsets narrowed, or one at a
// time by `read_one` where they span 2 GiB or more.
template <class ReadBlock, class ReadOne>
std::uint64_t read_narrowed(const char* data, std::int64_t size, const void* offsets,
                            std::size_t count, double* values, const ReadBlock& read_block,
                            const ReadOne& read_one) noexcept {
    const NarrowOffsets narrow(offsets, count);
    if (!narrow.fits) {
        return read_cells_apart(data, offsets, count, values, read_one);
    }
    return read_block(data + narrow.base, size - narrow.base, narrow.at, count, values);
}

}  // namespace

CellReading read_cell(std::string_view text) noexcept {
    return read_any(text, false, RuleFreeReader{});
}

CellReading read_cell_padded(std::string_view text) noexcept {
    return read_any(text, true, RuleFreeReader{});
}

CellReading read_cell(std::string_view text, const ReadingRules& rules) noexcept {
    if (rules.strict) {
        return CoreReader<false>{rules}.long_cell(text);
    }
    return with_fixed_rules(
        rules, [&]<class Rules>(Rules) noexcept { return one_cell<false, Rules>(text, false); });
}

CellReading read_cell_padded(std::string_view text, const ReadingRules& rules) noexcept {
    if (rules.strict) {
        return CoreReader<false>{rules}.long_cell(text);
    }
    return with_fixed_rules(
        rules, [&]<class Rules>(Rules) noexcept { return one_cell<false, Rules>(text, true); });
}

CellReading read_cell(std::span<const std::uint8_t> latin1, const ReadingRules& rules) noexcept {
    const std::string_view text(reinterpret_cast<const char*>(latin1.data()), latin1.size());
    if (rules.strict) {
        return CoreReader<true>{rules}.long_cell(text);
    }
    return with_fixed_rules(
        rules, [&]<class Rules>(Rules) noexcept { return one_cell<true, Rules>(text, false); });
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values) noexcept {
    if constexpr (std::is_same_v<Offset, std::int64_t>) {
        return read_narrowed(
            data, size, offsets, count, values,
            [](const char* d, std::int64_t s, const void* o, std::size_t c, double* v) {
                return read_cells<std::int32_t>(d, s, o, c, v);
            },
            [](std::string_view text) { return read_cell(text); });
    } else {
        return read_blocks(data, size, offsets, count, values, RuleFreeReader{});
    }
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values, const ReadingRules& rules) noexcept {
    if constexpr (std::is_same_v<Offset, std::int64_t>) {
        return read_narrowed(
            data, size, offsets, count, values,
            [&](const char* d, std::int64_t s, const void* o, std::size_t c, double* v) {
                return read_cells<std::int32_t>(d, s, o, c, v, rules);
            },
            [&](std::string_view text) { return read_cell(text, rules); });
    } else {
        if (rules.strict) {
            return read_cells_through_core(data, offsets, count, values, CoreReader<false>{rules});
        }
        return with_fixed_rules(rules, [&]<class Rules>(Rules) noexcept {
            if constexpr (Rules::rules.digits == ReadingRules::Digits::Any) {
                // A block of ASCII takes the block loop of ASCII digits, any other one cell at
                // a time.
                const std::int64_t first = offset_at<std::int32_t>(offsets, 0);
                const std::int64_t last = offset_at<std::int32_t>(offsets, count);
                if (is_ascii(
                        std::string_view(data + first, static_cast<std::size_t>(last - first)))) {
                    return read_blocks(data, size, offsets, count, values,
                                       RulesReader<false, typename Rules::ascii_digits>{});
                }
                return read_cells_through_core(data, offsets, count, values,
                                               OneCellReader<Rules>{});
            } else {
                return read_blocks(data, size, offsets, count, values, RulesReader<false, Rules>{});
            }
        });
    }
}

template std::uint64_t read_cells<std::int32_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;
template std::uint64_t read_cells<std::int64_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;
template std::uint64_t read_cells<std::int32_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*, const ReadingRules&) noexcept;
template std::uint64_t read_cells<std::int64_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*, const ReadingRules&) noexcept;

}  // namespace sloppy
