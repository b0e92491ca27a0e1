// The one place where a cell's text becomes a float64 of the output, for every kind of input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sloppy/rules.hpp"
#include "sloppy/sloppy_text.hpp"

namespace columns {

// How the cells of one call are read: tumbol's own rules by default, or the opt-in reading
// rules the caller chose.
struct CellRules {
    sloppy::ReadingRules reading;
};

// One output cell. `present` is false where the text holds no number; a wide text holding a
// surrogate also has `surrogate` set, which no column of bytes can give.
struct CellValue {
    double value = 0.0;
    bool present = false;
    bool surrogate = false;
};

// The default rules take the rule-free entries, so that a default column costs what it did.
[[gnu::always_inline]] inline sloppy::SloppyOutcome convert(const CellRules& rules,
                                                            std::string_view utf8) noexcept {
    return rules.reading.is_default() ? sloppy::convert_sloppy_text(utf8)
                                      : sloppy::convert_sloppy_text(utf8, rules.reading);
}
// A str kept as Latin-1 bytes: the reading rules tell its non-ASCII characters apart.
[[gnu::always_inline]] inline sloppy::SloppyOutcome convert(
    const CellRules& rules, std::span<const std::uint8_t> latin1) noexcept {
    if (rules.reading.is_default()) {
        return sloppy::convert_sloppy_text(
            std::string_view(reinterpret_cast<const char*>(latin1.data()), latin1.size()));
    }
    return sloppy::convert_sloppy_text(latin1, rules.reading);
}
template <class Unit>
[[gnu::always_inline]] inline sloppy::SloppyOutcome convert(const CellRules& rules,
                                                            std::span<const Unit> units) noexcept {
    return rules.reading.is_default() ? sloppy::convert_sloppy_text(units)
                                      : sloppy::convert_sloppy_text(units, rules.reading);
}

template <class Text>
[[gnu::always_inline]] inline CellValue read_text(const CellRules& rules, Text text) noexcept {
    using Kind = sloppy::SloppyOutcome::Kind;
    const sloppy::SloppyOutcome outcome = convert(rules, text);
    // For every kind with a number, `real` holds it as the nearest binary64 value, which is
    // exactly float() of what parse() (or parse_value()) returns.
    return {outcome.real, outcome.kind != Kind::NoNumber && outcome.kind != Kind::Surrogate,
            outcome.kind == Kind::Surrogate};
}

}  // namespace columns
