// The cell reader's drivers: which reader a set of reading rules gets (one instantiation per
// set of them), the loops over a buffer's cells, and the choice between the lane steps of
// cell_lanes.hpp and cell_rules_lanes.hpp (SSSE3 where the kernel dispatch chooses it, NEON on
// 64-bit ARM) and the full conversion.
#include "cell_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "attributes.hpp"
#include "cell_rules_lanes.hpp"
#include "fixed_rules.hpp"
#include "kernels/dispatch.hpp"
#include "sloppy_text.hpp"
#include "thresholds.hpp"

namespace sloppy {
namespace {

CellReading reading_of(const SloppyOutcome& outcome) noexcept {
    return {outcome.real, outcome.kind != SloppyOutcome::Kind::NoNumber};
}

CellReading through_core(std::string_view text) noexcept {
    return reading_of(convert_sloppy_text(text));
}

// The text of a cell's bytes: UTF-8, or (`Latin1`) Latin-1.
template <bool Latin1>
auto text_of(std::string_view bytes) noexcept {
    if constexpr (Latin1) {
        return Latin1Text{
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())};
    } else {
        return Utf8Text{bytes};
    }
}

// The full conversion under `rules`, other than the defaults (which take the rule-free one).
template <bool Latin1>
SLOPPY_NOINLINE CellReading through_core(std::string_view text,
                                         const ReadingRules& rules) noexcept {
    return reading_of(read_under_rules(text_of<Latin1>(text), rules));
}

// How the cells are read: by the rule-free conversion, or under reading rules by the full
// conversion of UTF-8 or (`Latin1`) Latin-1 bytes; the short cells' vector paths follow.
struct RuleFreeReader {
    [[nodiscard]] static CellReading long_cell(std::string_view text) noexcept {
        return through_core(text);
    }
};

// Rules with ASCII digits alone: under digits of every script, a cell of ASCII reads alike,
// and any other takes the full conversion (see one_cell).
template <bool Latin1, class Rules>
struct RulesReader {
    static_assert(Rules::rules.digits == ReadingRules::Digits::Ascii);

    // `screened` where the cell is known to hold a byte that may belong to a sign.
    [[nodiscard]] static CellReading long_cell(std::string_view text,
                                               bool screened = false) noexcept {
        constexpr ReadingRules rules = Rules::rules;
        if constexpr (rules.is_default()) {
            return through_core(text);
        } else if constexpr (rules.decimal == ReadingRules::Decimal::Point &&
                             rules.scale == ReadingRules::Scale::Anywhere && rules.sign &&
                             rules.digits == ReadingRules::Digits::Ascii && !rules.exponent) {
            // The sign alone: the rule-free reading, negated where the sign says so.
            CellReading reading = through_core(text);
            if (reading.present && reading.value != 0.0 &&
                reads_negative(text_of<Latin1>(text), screened)) {
                reading.value = -reading.value;
            }
            return reading;
        } else {
            return through_core<Latin1>(text, rules);
        }
    }
};

// Strict rules: every cell takes the full conversion, which alone knows where its number
// ends.
template <bool Latin1>
struct CoreReader {
    ReadingRules rules;

    [[nodiscard]] CellReading long_cell(std::string_view text) const noexcept {
        return through_core<Latin1>(text, rules);
    }
};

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

SLOPPY_CELL_TARGET inline CellReading short_cell(const RuleFreeReader& /*reader*/, CellVector bytes,
                                                 std::string_view text) noexcept {
    return read_vector(bytes, text.size());
}

template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading rules_lanes(
    const RulesReader<Latin1, Rules>& reader, CellVector bytes, std::string_view text) noexcept {
    const RulesReading reading = read_vector<Rules>(bytes, text.size());
    return reading.settled ? reading.reading : reader.long_cell(text, Rules::rules.sign);
}

// A short cell that holds a sign byte: out of the block loop, whose registers then serve the
// common cells.
template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading signed_cell(const RulesReader<Latin1, Rules>& reader,
                                                           CellVector bytes,
                                                           std::string_view text) noexcept {
    return rules_lanes(reader, bytes, text);
}

template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading short_cell(
    const RulesReader<Latin1, Rules>& reader, CellVector bytes, std::string_view text) noexcept {
    // Most cells hold no sign byte, and read as without the sign rule: by the rule-free lanes
    // where that is the rule-free reading. The others are known to hold one.
    if constexpr (Rules::rules.sign) {
        if ((sign_lanes(bytes) & ((1U << text.size()) - 1)) == 0) {
            if constexpr (Rules::without_sign::rules.is_default()) {
                return short_cell(RuleFreeReader{}, bytes, text);
            } else {
                return short_cell(RulesReader<Latin1, typename Rules::without_sign>{}, bytes, text);
            }
        }
        return signed_cell(reader, bytes, text);
    } else {
        return rules_lanes(reader, bytes, text);
    }
}

// A cell of more than sixteen bytes: the full conversion, but under reading rules that the
// lanes follow a cell whose run lies well inside its first sixteen bytes may take them.
template <class Reader>
SLOPPY_CELL_TARGET CellReading long_cell(const Reader& reader, std::string_view text) noexcept {
    return reader.long_cell(text);
}

// The lanes of digits, and (`Points`) of points, among sixteen bytes.
template <bool Points>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint32_t lanes_sought(CellVector bytes) noexcept {
    const std::uint32_t digits = digit_lanes(less_zero(bytes));
    if constexpr (Points) {
        return digits | lanes_of(bytes, '.');
    } else {
        return digits;
    }
}

// The first of the bytes [from, to) of `at` that lanes_sought<Points> finds, or `to`: sixteen at a
// time, each byte looked at once (the last sixteen before `to` where fewer are left); `to` at least
// sixteen.
template <bool Points>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::size_t first_of(const char* at, std::size_t from,
                                                             std::size_t to) noexcept {
    for (std::size_t i = from; i < to; i += 16) {
        const std::size_t load = std::min(i, to - 16);
        const std::uint32_t hits = lanes_sought<Points>(load_16(at + load)) & (~0U << (i - load));
        if (hits != 0) {
            return load + static_cast<std::size_t>(std::countr_zero(hits));
        }
    }
    return to;
}

// Where the sixteen lanes of a longer cell of `n` bytes start, for a run that starts at
// `first`: a few bytes before it, for the letter or mark that may stand there.
constexpr std::size_t window_at(std::size_t first, std::size_t n) noexcept {
    return std::min(first >= 3 ? first - 3 : 0, n - 16);
}

// Whether any of the `n` bytes at `at` (at least sixteen) may belong to a sign, sixteen at a
// time (the last sixteen where fewer are left).
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE bool may_hold_sign(const char* at, std::size_t n) noexcept {
    for (std::size_t i = 0; i + 16 < n; i += 16) {
        if (sign_lanes(load_16(at + i)) != 0) {
            return true;
        }
    }
    return sign_lanes(load_16(at + n - 16)) != 0;
}

// For a cell that may: whether a byte may belong to a minus sign, or one before the first
// digit to an opening parenthesis (one after it opens none before the amount).
SLOPPY_CELL_TARGET SLOPPY_NOINLINE bool may_be_signed(const char* at, std::size_t n) noexcept {
    bool digit_seen = false;
    for (std::size_t i = 0;; i += 16) {
        const std::size_t load = std::min(i, n - 16);
        const CellVector bytes = load_16(at + load);
        if ((lanes_of(bytes, '-') | lanes_of(bytes, static_cast<char>(0x88))) != 0) {
            return true;
        }
        if (!digit_seen) {
            // The lanes read again at the end held neither a digit nor a parenthesis.
            const std::uint32_t digits = digit_lanes(less_zero(bytes));
            const std::uint32_t before = digits == 0 ? ~0U : (digits & (0U - digits)) - 1;
            if ((lanes_of(bytes, '(') & before) != 0) {
                return true;
            }
            digit_seen = digits != 0;
        }
        if (load + 16 >= n) {
            return false;
        }
    }
}

template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET CellReading long_cell(const RulesReader<Latin1, Rules>& reader,
                                         std::string_view text) noexcept {
    constexpr ReadingRules rules = Rules::rules;
    using Scale = ReadingRules::Scale;
    // Under the sign rule, most longer cells hold no sign byte (or a parenthesis only after
    // their first digit) and read as without it (by the lanes where those may read them); the
    // others hold signs and currency text around their run too often for the screens to pay.
    if constexpr (rules.sign) {
        if (!may_hold_sign(text.data(), text.size()) || !may_be_signed(text.data(), text.size())) {
            return long_cell(RulesReader<Latin1, typename Rules::without_sign>{}, text);
        }
        return reader.long_cell(text, true);
    }
    // The point with scale letters anywhere is the rule-free reading, which has a long-cell
    // path of its own.
    if constexpr (!rules.sign && !(rules.decimal == ReadingRules::Decimal::Point &&
                                   rules.scale == Scale::Anywhere)) {
        const char* const at = text.data();
        const std::size_t n = text.size();
        // The run starts at the first digit, or a point with tumbol's run; where there is
        // none, the full conversion tells.
        const std::size_t first = first_of<rules.decimal == ReadingRules::Decimal::Point>(at, 0, n);
        const std::size_t window = window_at(first, n);
        const CellVector bytes = load_16(at + window);
        if (first != n) {
            Beyond beyond;
            beyond.after = window + 16 != n;
            beyond.digits_after = beyond.after && first_of<false>(at, window + 16, n) != n;
            RulesReading reading = read_vector<Rules, true>(bytes, 16, beyond);
            if (reading.settled) {
                if constexpr (rules.scale == Scale::Anywhere) {
                    reading.reading.value *= scale_anywhere_of(text);
                }
                return reading.reading;
            }
        }
    }
    return reader.long_cell(text);
}

template <bool Latin1>
SLOPPY_CELL_TARGET CellReading short_cell(const CoreReader<Latin1>& reader, CellVector /*bytes*/,
                                          std::string_view text) noexcept {
    return reader.long_cell(text);
}

// A cell of up to sixteen bytes; `padded` where sixteen bytes may be read from its start.
template <class Reader>
SLOPPY_CELL_TARGET CellReading read_short(std::string_view text, bool padded,
                                          const Reader& reader) noexcept {
    return short_cell(reader, padded ? load_16(text.data()) : load_cell(text.data(), text.size()),
                      text);
}

// Filled while the library loads, before any thread can call in.
const bool use_vectors = chosen_cell_path() == (SLOPPY_NEON ? CellPath::Neon : CellPath::Ssse3);

template <class Reader>
SLOPPY_CELL_TARGET std::uint64_t read_cells_vector(const char* data, std::int64_t size,
                                                   const void* offsets, std::size_t count,
                                                   double* values, const Reader& reader) noexcept {
    // Each cell's presence as a byte of 0 or 1, gathered into bits after the loop.
    alignas(16) std::uint8_t present[64] = {};
    const std::int64_t padded_end = size - 16;  // the last start sixteen bytes may be read from
    std::int64_t first = offset_at<std::int32_t>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<std::int32_t>(offsets, i + 1);
        const auto n = static_cast<std::size_t>(last - first);
        const char* const at = data + first;
        const std::string_view text(at, n);
        CellReading reading;
        if (n > 16) [[unlikely]] {
            reading = long_cell(reader, text);
        } else if (first <= padded_end) [[likely]] {
            reading = short_cell(reader, load_16(at), text);
        } else {
            reading = short_cell(reader, load_cell(at, n), text);
        }
        // The value is stored whatever the presence, and the missing ones marked after the
        // loop, so that no branch follows the data.
        values[i] = reading.value;
        present[i] = static_cast<std::uint8_t>(reading.present);
        first = last;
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
        return text.size() > 16 ? long_cell(reader, text) : read_short(text, padded, reader);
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
        const NarrowOffsets narrow(offsets, count);
        if (!narrow.fits) {
            return read_cells_apart(data, offsets, count, values,
                                    [](std::string_view text) { return read_cell(text); });
        }
        return read_cells<std::int32_t>(data + narrow.base, size - narrow.base, narrow.at, count,
                                        values);
    } else {
        return read_blocks(data, size, offsets, count, values, RuleFreeReader{});
    }
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values, const ReadingRules& rules) noexcept {
    if constexpr (std::is_same_v<Offset, std::int64_t>) {
        const NarrowOffsets narrow(offsets, count);
        if (!narrow.fits) {
            return read_cells_apart(data, offsets, count, values,
                                    [&](std::string_view text) { return read_cell(text, rules); });
        }
        return read_cells<std::int32_t>(data + narrow.base, size - narrow.base, narrow.at, count,
                                        values, rules);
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
