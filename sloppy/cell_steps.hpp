// The cell readers' steps: how a cell is read by each kind of reader (the rule-free one, one
// for a set of reading rules fixed at compile time, and the strict one), by the lane steps of
// cell_lanes.hpp and cell_rules_lanes.hpp for a short cell and a longer one, or by the full
// conversion. Internal linkage, as in the one file that uses them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "attributes.hpp"
#include "cell_reader.hpp"
#include "cell_rules_lanes.hpp"
#include "rules.hpp"
#include "sloppy_text.hpp"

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

#if SLOPPY_CELL_VECTORS

SLOPPY_CELL_TARGET inline CellReading short_cell(const RuleFreeReader& /*reader*/, CellVector bytes,
                                                 std::string_view text) noexcept {
    return read_vector(bytes, text.size());
}

// The rule-free reading of a cell's lanes: a short cell's, or one of up to 32 bytes (with the
// full conversion where its run spans more than sixteen lanes).
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading
rule_free_lanes(OneVector lanes, std::string_view text) noexcept {
    return read_vector(lanes.bytes, text.size());
}
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading
rule_free_lanes(const TwoVectors& lanes, std::string_view text) noexcept {
    const PairReading pair = read_vector_pair(lanes);
    return pair.settled ? pair.reading : through_core(text);
}

template <bool Latin1, class Rules, class Lanes>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading rules_lanes(
    const RulesReader<Latin1, Rules>& reader, const Lanes& lanes, std::string_view text) noexcept {
    const RulesReading reading = read_lanes<Rules>(lanes);
    return reading.settled ? reading.reading : reader.long_cell(text, Rules::rules.sign);
}

// A cell that holds a sign byte: out of the block loop, whose registers then serve the common
// cells.
template <bool Latin1, class Rules, class Lanes>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading signed_cell(const RulesReader<Latin1, Rules>& reader,
                                                           Lanes lanes,
                                                           std::string_view text) noexcept {
    return rules_lanes(reader, lanes, text);
}

// A cell's lanes (OneVector or TwoVectors, NUL past the cell) under `Rules`. Most cells hold no
// sign byte, and read as without the sign rule: by the rule-free lanes where that is the
// rule-free reading. The others are known to hold one.
template <bool Latin1, class Rules, class Lanes>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading lanes_cell(
    const RulesReader<Latin1, Rules>& reader, const Lanes& lanes, std::string_view text) noexcept {
    if constexpr (Rules::rules.sign) {
        if (sign_lanes(lanes) == 0) {
            if constexpr (Rules::without_sign::rules.is_default()) {
                return rule_free_lanes(lanes, text);
            } else {
                return lanes_cell(RulesReader<Latin1, typename Rules::without_sign>{}, lanes, text);
            }
        }
        return signed_cell(reader, lanes, text);
    } else {
        return rules_lanes(reader, lanes, text);
    }
}

template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading short_cell(
    const RulesReader<Latin1, Rules>& reader, CellVector bytes, std::string_view text) noexcept {
    return lanes_cell(reader, OneVector{cell_lanes(bytes, text.size())}, text);
}

// A cell of more than sixteen bytes: the full conversion, where the overloads below do not
// read it by the lanes (up to 32 bytes from two vectors, past that from sixteen bytes at its
// run).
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

// Without reading rules, a cell of more than 32 bytes whose run spans at most sixteen takes the
// lanes of the sixteen bytes from the run's first digit or point (the cell's last sixteen
// where fewer are left), the scale letters sought over the whole cell.
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading longer_cell(const RuleFreeReader& reader,
                                                           std::string_view text) noexcept {
    const char* const at = text.data();
    const std::size_t n = text.size();
    const std::size_t window = std::min(first_of<true>(at, 0, n), n - 16);
    WindowRun run = read_window(load_16(at + window));
    if (run.ends_inside || window + 16 == n) {
        run.reading.value *= scale_anywhere_of(text);
        return run.reading;
    }
    return reader.long_cell(text);
}

// Without reading rules, a cell of up to 32 bytes whose run spans at most sixteen takes the
// lanes of two vectors.
SLOPPY_CELL_TARGET inline CellReading long_cell(const RuleFreeReader& reader,
                                                std::string_view text) noexcept {
    if (text.size() > 32) {
        return longer_cell(reader, text);
    }
    return rule_free_lanes(TwoVectors(text.data(), text.size()), text);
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
        if (sign_lanes(OneVector{load_16(at + i)}) != 0) {
            return true;
        }
    }
    return sign_lanes(OneVector{load_16(at + n - 16)}) != 0;
}

// For a cell that may: whether a byte may belong to a minus sign, or one before the first
// digit to an opening parenthesis (one after it opens none before the amount).
SLOPPY_CELL_TARGET SLOPPY_NOINLINE bool may_be_signed(const char* at, std::size_t n) noexcept {
    bool digit_seen = false;
    for (std::size_t i = 0;; i += 16) {
        const std::size_t load = std::min(i, n - 16);
        const CellVector bytes = load_16(at + load);
        if (lanes_of_any(bytes, '-', static_cast<char>(0x88)) != 0) {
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
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading
long_cell(const RulesReader<Latin1, Rules>& reader, std::string_view text) noexcept;

// A longer cell that holds a sign byte, under the sign rule: out of the block loop.
template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading
sign_byte_long_cell(const RulesReader<Latin1, Rules>& reader, std::string_view text) noexcept {
    if (!may_be_signed(text.data(), text.size())) {
        return long_cell(RulesReader<Latin1, typename Rules::without_sign>{}, text);
    }
    return reader.long_cell(text, true);
}

// A cell of more than 32 bytes under `Rules`, other than the defaults: out of the block loop,
// which then keeps the registers of the common cells.
template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading longer_cell(const RulesReader<Latin1, Rules>& reader,
                                                           std::string_view text) noexcept {
    constexpr ReadingRules rules = Rules::rules;
    using Scale = ReadingRules::Scale;
    // Past 32 bytes, under the sign rule, most cells hold no sign byte (or a parenthesis only
    // after their first digit) and read as without it (by the lanes where those may read them);
    // the others hold signs and currency text around their run too often for the screens to
    // pay.
    if constexpr (rules.sign) {
        if (may_hold_sign(text.data(), text.size())) {
            return sign_byte_long_cell(reader, text);
        }
        return long_cell(RulesReader<Latin1, typename Rules::without_sign>{}, text);
    }
    // The point with scale letters anywhere is the rule-free reading, which has a long-cell
    // path of its own.
    if constexpr (!rules.sign && !(rules.decimal == ReadingRules::Decimal::Point &&
                                   rules.scale == Scale::Anywhere)) {
        constexpr bool points = rules.decimal == ReadingRules::Decimal::Point;
        const char* const at = text.data();
        const std::size_t n = text.size();
        // The run starts at the first digit, or a point with tumbol's run; where there is
        // none, the full conversion tells.
        const std::size_t first = first_of<points>(at, 0, n);
        const std::size_t window = window_at(first, n);
        Beyond beyond;
        beyond.after = window + 16 != n;
        beyond.digits_after = beyond.after && first_of<false>(at, window + 16, n) != n;
        const CellVector bytes = load_16(at + window);
        if (first != n) {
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

// A cell of 17 to 32 bytes from all its lanes, out of the block loop.
template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading pair_cell(const RulesReader<Latin1, Rules>& reader,
                                                         std::string_view text) noexcept {
    return lanes_cell(reader, TwoVectors(text.data(), text.size()), text);
}

// A cell of 17 to 32 bytes from all its lanes, as a short cell's: in the block loop, but under
// the sign rule, whose steps inlined there make the loop slower than the call costs; a longer
// one out of it.
template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading
long_cell(const RulesReader<Latin1, Rules>& reader, std::string_view text) noexcept {
    if constexpr (Rules::rules.is_default()) {
        return long_cell(RuleFreeReader{}, text);
    } else {
        if (text.size() <= 32) {
            if constexpr (Rules::rules.sign) {
                return pair_cell(reader, text);
            } else {
                return lanes_cell(reader, TwoVectors(text.data(), text.size()), text);
            }
        }
        return longer_cell(reader, text);
    }
}

// A cell of more than sixteen bytes read by itself, not in a block loop (which inlines
// long_cell).
template <class Reader>
SLOPPY_CELL_TARGET SLOPPY_NOINLINE CellReading long_cell_apart(const Reader& reader,
                                                               std::string_view text) noexcept {
    return long_cell(reader, text);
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

#endif

}  // namespace
}  // namespace sloppy
