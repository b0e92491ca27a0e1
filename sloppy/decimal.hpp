// Correctly rounded conversion of a gathered digit run to binary64.
#pragma once

#include "digit_run.hpp"

namespace sloppy {

// The run's value rounded to nearest, ties to even; +infinity above the binary64 range.
// `run.shape` must be Zero, Huge or Digits.
double to_binary64(const DigitRun& run) noexcept;

}  // namespace sloppy
