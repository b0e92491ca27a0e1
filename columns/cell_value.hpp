// The one place where a cell's text becomes a float64 of the output, for every kind of input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sloppy/attributes.hpp"
#include "sloppy/cell_reader.hpp"
#include "sloppy/rules.hpp"
#include "sloppy/sloppy_text.hpp"

namespace columns {

// How the cells of one call are read: tumbol's own rules by default, or the opt-in reading
// rules the caller chose.
struct CellRules {
    sloppy::ReadingRules reading;
    bool raise_errors = false;  // a text cell without a number raises, naming the cell

    // The code of reading rules and the error mode, as rules_code() makes it: the rules' own
    // code, plus their count when errors raise.
    static constexpr int code_count = 2 * sloppy::ReadingRules::code_count;
    static constexpr CellRules from_code(int code) noexcept {
        return {sloppy::ReadingRules::from_code(code % sloppy::ReadingRules::code_count),
                code >= sloppy::ReadingRules::code_count};
    }
    [[nodiscard]] constexpr int to_code() const noexcept {
        return reading.to_code() + (raise_errors ? sloppy::ReadingRules::code_count : 0);
    }
};

// One output cell. `present` is false where the text holds no number; a wide text holding a
// surrogate also has `surrogate` set, which no column of bytes can give.
struct CellValue {
    double value = 0.0;
    bool present = false;
    bool surrogate = false;
};

// The conversion of one text under the rules (the core tells the default rules apart): a
// str kept as Latin-1 bytes, whose non-ASCII characters the reading rules tell apart, or
// one of UCS-2 or UCS-4 units.
SLOPPY_ALWAYS_INLINE sloppy::SloppyOutcome convert(const CellRules& rules,
                                                   std::span<const std::uint8_t> latin1) noexcept {
    return sloppy::read(sloppy::Latin1Text{latin1}, rules.reading);
}
template <class Unit>
SLOPPY_ALWAYS_INLINE sloppy::SloppyOutcome convert(const CellRules& rules,
                                                   std::span<const Unit> units) noexcept {
    return sloppy::read(units, rules.reading);
}

SLOPPY_ALWAYS_INLINE CellValue value_of(const sloppy::SloppyOutcome& outcome) noexcept {
    using Kind = sloppy::SloppyOutcome::Kind;
    // For every kind with a number, `real` holds it as the nearest binary64 value, which is
    // exactly float() of what parse() (or parse_value()) returns.
    return {outcome.real, outcome.kind != Kind::NoNumber && outcome.kind != Kind::Surrogate,
            outcome.kind == Kind::Surrogate};
}

// Bytes (UTF-8 or Latin-1) take the short-cell reader, under the default rules or the
// caller's, which gives the core's value exactly.
SLOPPY_ALWAYS_INLINE CellValue read_text(const CellRules& rules, std::string_view text) noexcept {
    const sloppy::CellReading reading = rules.reading.is_default()
                                            ? sloppy::read_cell(text)
                                            : sloppy::read_cell(text, rules.reading);
    return {reading.value, reading.present, false};
}

// The same, for a text that sixteen bytes may be read from whatever its size.
SLOPPY_ALWAYS_INLINE CellValue read_padded_text(const CellRules& rules,
                                                std::string_view text) noexcept {
    const sloppy::CellReading reading = rules.reading.is_default()
                                            ? sloppy::read_cell_padded(text)
                                            : sloppy::read_cell_padded(text, rules.reading);
    return {reading.value, reading.present, false};
}

// A str kept as Latin-1 bytes, which the default rules read as the bytes they are.
SLOPPY_ALWAYS_INLINE CellValue read_text(const CellRules& rules,
                                         std::span<const std::uint8_t> latin1) noexcept {
    const sloppy::CellReading reading =
        rules.reading.is_default()
            ? sloppy::read_cell(
                  std::string_view(reinterpret_cast<const char*>(latin1.data()), latin1.size()))
            : sloppy::read_cell(latin1, rules.reading);
    return {reading.value, reading.present, false};
}

// UCS-2 and UCS-4 texts, which may hold surrogates, take the core's own conversion.
template <class Unit>
SLOPPY_ALWAYS_INLINE CellValue read_text(const CellRules& rules,
                                         std::span<const Unit> units) noexcept {
    return value_of(convert(rules, units));
}

}  // namespace columns
