// What the dispatch chose for the short-cell reader; the survey kernel's choice is in
// sloppy/survey.hpp. Both come from one look at the CPU, within the build's SLOPPY_VECTOR_LEVEL.
#pragma once

#include <cstdint>

#include "sloppy/attributes.hpp"
#include "sloppy/thresholds.hpp"

namespace sloppy {

// How the short-cell reader reads a cell of up to sixteen bytes: in plain C++ (through the
// conversion itself), in one SSSE3 vector with POPCNT, BMI and LZCNT, all of which the
// dispatch requires of the CPU before choosing it, or in one NEON vector (every 64-bit ARM
// CPU, chosen when the build has it).
enum class CellPath : std::uint8_t { Plain, Ssse3, Neon };

#if SLOPPY_X86_LEVEL >= 1
#define SLOPPY_CELL_TARGET SLOPPY_TARGET("ssse3,popcnt,bmi,lzcnt")
#endif

// The path for this process: Plain at vector level 0 or where the CPU lacks what it needs.
// Asks the CPU on each call: the reader calls it once, while the library loads.
CellPath chosen_cell_path() noexcept;

}  // namespace sloppy
