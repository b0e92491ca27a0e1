// The values of number, decimal and dictionary-index cells, one cell of one layout at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "arrow_layout.hpp"
#include "buffer_access.hpp"
#include "sloppy/attributes.hpp"
#include "sloppy/decimal.hpp"

namespace columns {

inline double half_to_double(std::uint16_t bits) noexcept {
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    double magnitude = 0.0;
    if (exponent == 0) {
        magnitude = std::ldexp(fraction, -24);
    } else if (exponent == 0x1F) {
        magnitude = fraction == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(fraction + 1024, exponent - 25);
    }
    return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// The value of number cell `index` of a numeric layout.
template <Layout L>
SLOPPY_ALWAYS_INLINE double number_at(const void* values, std::int64_t index) noexcept {
    if constexpr (L == Layout::boolean) {
        return bit_at(static_cast<const std::uint8_t*>(values), index) ? 1.0 : 0.0;
    } else if constexpr (L == Layout::int8) {
        return static_cast<double>(load<std::int8_t>(values, index));
    } else if constexpr (L == Layout::uint8) {
        return static_cast<double>(load<std::uint8_t>(values, index));
    } else if constexpr (L == Layout::int16) {
        return static_cast<double>(load<std::int16_t>(values, index));
    } else if constexpr (L == Layout::uint16) {
        return static_cast<double>(load<std::uint16_t>(values, index));
    } else if constexpr (L == Layout::int32) {
        return static_cast<double>(load<std::int32_t>(values, index));
    } else if constexpr (L == Layout::uint32) {
        return static_cast<double>(load<std::uint32_t>(values, index));
    } else if constexpr (L == Layout::int64) {
        return static_cast<double>(load<std::int64_t>(values, index));
    } else if constexpr (L == Layout::uint64) {
        return static_cast<double>(load<std::uint64_t>(values, index));
    } else if constexpr (L == Layout::half) {
        return half_to_double(load<std::uint16_t>(values, index));
    } else if constexpr (L == Layout::single) {
        return static_cast<double>(load<float>(values, index));
    } else {
        return load<double>(values, index);
    }
}

// The value of decimal cell `index`, a two's complement integer of the layout's width (in
// little-endian order, as every buffer here) divided by 10^`scale`, correctly rounded.
template <Layout L>
SLOPPY_ALWAYS_INLINE double decimal_at(const void* values, std::int64_t index,
                                       std::int32_t scale) noexcept {
    constexpr std::int64_t width = decimal_width(L);
    // The common case, without a branch on the sign: an integer of at most 53 bits and a
    // scale within the exact powers of ten, so that the one rounding of the division (or
    // product) is the right one.
    std::int64_t low = 0;
    bool narrow = true;
    if constexpr (width == 4) {
        low = load<std::int32_t>(values, index);
    } else {
        const char* const cell = static_cast<const char*>(values) + index * width;
        low = load<std::int64_t>(cell, 0);
        for (std::int64_t limb = 1; limb < width / 8; ++limb) {
            narrow = narrow && load<std::int64_t>(cell, limb) == (low >> 63);
        }
    }
    constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
    if (narrow && low >= -exact_limit && low <= exact_limit && scale >= -22 && scale <= 22) {
        const auto whole = static_cast<double>(low);
        return scale >= 0 ? whole / sloppy::exact_powers_of_ten[scale]
                          : whole * sloppy::exact_powers_of_ten[-scale];
    }
    if constexpr (width <= 8) {
        using Integer = std::conditional_t<width == 4, std::int32_t, std::int64_t>;
        const auto integer = static_cast<std::int64_t>(load<Integer>(values, index));
        // The magnitude of INT64_MIN is 2^63, which the unsigned negation gives.
        const std::uint64_t magnitude = integer < 0 ? 0 - static_cast<std::uint64_t>(integer)
                                                    : static_cast<std::uint64_t>(integer);
        const double value =
            sloppy::scaled_integer_to_binary64(&magnitude, 1, -std::int64_t{scale});
        return integer < 0 ? -value : value;
    } else {
        constexpr std::size_t count = width / 8;
        std::uint64_t limbs[count];
        std::memcpy(limbs, static_cast<const char*>(values) + index * width, sizeof limbs);
        const bool negative = (limbs[count - 1] >> 63) != 0;
        if (negative) {
            // Two's complement negation: invert, then add one with its carry.
            unsigned carry = 1;
            for (std::uint64_t& limb : limbs) {
                limb = ~limb + carry;
                carry = carry != 0 && limb == 0 ? 1 : 0;
            }
        }
        const double value = sloppy::scaled_integer_to_binary64(limbs, count, -std::int64_t{scale});
        return negative ? -value : value;
    }
}

// The index of dictionary cell `index`, widened; unsigned 64-bit indices above the int64
// range come out negative, and so out of range.
template <Layout L>
SLOPPY_ALWAYS_INLINE std::int64_t index_at(const void* values, std::int64_t index) noexcept {
    if constexpr (L == Layout::uint64) {
        return static_cast<std::int64_t>(load<std::uint64_t>(values, index));
    } else {
        return static_cast<std::int64_t>(number_at<L>(values, index));
    }
}

}  // namespace columns
