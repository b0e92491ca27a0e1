// The survey kernels this build holds, one per instruction set; sloppy/survey.hpp chooses among
// them.
#pragma once

#include "sloppy/survey.hpp"
#include "sloppy/thresholds.hpp"

namespace sloppy::kernels {

extern const SurveyKernel scalar;
#if SLOPPY_X86_LEVEL >= 1
extern const SurveyKernel ssse3;  // needs SSSE3
#endif
#if SLOPPY_X86_LEVEL >= 2
extern const SurveyKernel avx2;  // needs AVX2
#endif
#if SLOPPY_NEON
extern const SurveyKernel neon;  // every 64-bit ARM CPU
#endif

}  // namespace sloppy::kernels
