// Correctly rounded conversion of a gathered digit run, or of a scaled integer, to binary64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "digit_run.hpp"

namespace sloppy {

// The run's value rounded to nearest, ties to even; +infinity above the binary64 range.
// `run.shape` must be Zero, Huge or Digits.
double to_binary64(const DigitRun& run) noexcept;

// The unsigned integer in `limbs` (`count` little-endian 64-bit limbs, at most four) times
// 10^`exponent`, rounded to nearest, ties to even; +infinity above the binary64 range.
double scaled_integer_to_binary64(const std::uint64_t* limbs, std::size_t count,
                                  std::int64_t exponent) noexcept;

// `count` significant digits (the first not zero, or none for zero) times 10^`exponent`,
// rounded as above: 0 below half the smallest subnormal, +infinity above the binary64 range.
// Any exponent is taken; the digits are at most DigitRun::max_significant + 1, the last of
// them standing for any cut off.
double to_binary64(const char* digits, std::size_t count, std::int64_t exponent) noexcept;

// Powers of ten that binary64 holds exactly.
inline constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// `mantissa` / 10^`fraction_digits` correctly rounded, when binary64 holds both operands
// exactly so that the one rounding of the conversion or the division is the right one;
// nothing otherwise.
inline std::optional<double> exact_quotient(std::uint64_t mantissa,
                                            std::size_t fraction_digits) noexcept {
    if (fraction_digits == 0) {
        return static_cast<double>(mantissa);  // one rounding, of an exact integer
    }
    if (mantissa <= std::uint64_t{1} << 53 && fraction_digits <= 22) {
        return static_cast<double>(mantissa) / exact_powers_of_ten[fraction_digits];
    }
    return std::nullopt;
}

}  // namespace sloppy
