// The conversion of an imported array's cells into float64 values and a validity bitmap,
// cell by cell or 64 text cells at a time, with the checks that need every cell.
#pragma once

#include <cstdint>

#include "arrow_checks.hpp"
#include "cell_faults.hpp"
#include "cell_value.hpp"

namespace columns {

// Converts cells [begin, end) of `reader` into `out[0 .. end - begin)` and sets the bit of each
// present cell in `validity`, bit `bit` onward, which must be clear before. Missing cells get
// NaN. Returns how many cells are missing; stops at the first fault, reported in `fault`.
std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept;

}  // namespace columns
