// The one place where a cell's text becomes a float64 of the output, for every kind of input.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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
