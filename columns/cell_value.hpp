// The one place where a cell's text becomes a float64 of the output, for every kind of input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sloppy/cell_reader.hpp"
#include "sloppy/sloppy_text.hpp"

namespace columns {

// How the cells of one call are read: today tumbol's own rules, which take no settings. The
// reading settings of a later call (decimal mark, scale letters, sign) travel in here, and
// `read_text` hands them on to the core.
struct CellRules {};

// One output cell. `present` is false where the text holds no number; a wide text holding a
// surrogate also has `surrogate` set, which no column of bytes can give.
struct CellValue {
    double value = 0.0;
    bool present = false;
    bool surrogate = false;
};

// Bytes (UTF-8 or Latin-1) take the short-cell reader, which gives the core's value exactly.
[[gnu::always_inline]] inline CellValue read_text(const CellRules& /*rules*/,
                                                  std::string_view text) noexcept {
    const sloppy::CellReading reading = sloppy::read_cell(text);
    return {reading.value, reading.present, false};
}

// The same, for a text that sixteen bytes may be read from whatever its size.
[[gnu::always_inline]] inline CellValue read_padded_text(const CellRules& /*rules*/,
                                                         std::string_view text) noexcept {
    const sloppy::CellReading reading = sloppy::read_cell_padded(text);
    return {reading.value, reading.present, false};
}

// UCS-2 and UCS-4 texts, which may hold surrogates, take the core's own conversion.
template <class Text>
[[gnu::always_inline]] inline CellValue read_text(const CellRules& /*rules*/, Text text) noexcept {
    using Kind = sloppy::SloppyOutcome::Kind;
    const sloppy::SloppyOutcome outcome = sloppy::convert_sloppy_text(text);
    // For every kind with a number, `real` holds it as the nearest binary64 value, which is
    // exactly float() of what parse() returns.
    return {outcome.real, outcome.kind != Kind::NoNumber && outcome.kind != Kind::Surrogate,
            outcome.kind == Kind::Surrogate};
}

}  // namespace columns
