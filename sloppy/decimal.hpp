// Correctly rounded conversion of a gathered digit run to binary64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "digit_run.hpp"

namespace sloppy {

// The run's value rounded to nearest, ties to even; +infinity above the binary64 range.
// `run.shape` must be Zero, Huge or Digits.
double to_binary64(const DigitRun& run) noexcept;

// `mantissa` / 10^`fraction_digits` correctly rounded, when binary64 holds both operands
// exactly so that the one rounding of the conversion or the division is the right one;
// nothing otherwise.
std::optional<double> exact_quotient(std::uint64_t mantissa, std::size_t fraction_digits) noexcept;

}  // namespace sloppy
