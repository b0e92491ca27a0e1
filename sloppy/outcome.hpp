// The one outcome builder: a binary64 value as the kind of number it is.
#pragma once

#include <cmath>
#include <cstdint>

#include "attributes.hpp"
#include "sloppy_text.hpp"

namespace sloppy {

// The largest binary64 value below 2^63; anything above it does not fit in int64.
constexpr double largest_int64_double = 9223372036854774784.0;

// Integer when whole and below 2^63 in magnitude, BigInteger when whole beyond, Real when it
// has a fractional part or is infinite.
SLOPPY_ALWAYS_INLINE SloppyOutcome outcome_of(double value) noexcept {
    using Kind = SloppyOutcome::Kind;
    if (std::fabs(value) <= largest_int64_double) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            return {Kind::Integer, whole, value};
        }
        return {Kind::Real, 0, value};
    }
    if (std::isinf(value)) {
        return {Kind::Real, 0, value};
    }
    return {Kind::BigInteger, 0, value};
}

}  // namespace sloppy
