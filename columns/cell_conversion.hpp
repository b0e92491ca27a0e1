// The conversion of an imported array's cells into float64 values and a validity bitmap,
// cell by cell or 64 text cells at a time, with the checks that need every cell.
#pragma once

#include <cstdint>
#include <string_view>

#include "arrow_checks.hpp"
#include "cell_value.hpp"
#include "status.hpp"

namespace columns {

// A fault found in a cell while converting: the checks that need every cell.
struct CellFault {
    enum class Kind : std::uint8_t {
        none,
        offsets_out_of_order_or_range,
        view_length,
        view_buffer,
        view_range,
        dictionary_index,
    };
    Kind kind = Kind::none;
    std::int64_t cell = 0;  // the index of the cell within its array
};

// Converts cells [begin, end) of `reader` into `out[0 .. end - begin)` and sets the bit of each
// present cell in `validity`, bit `bit` onward, which must be clear before. Missing cells get
// NaN. Returns how many cells are missing; stops at the first fault, reported in `fault`.
std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept;

// The first cell of `reader`, whose conversion has run without a fault, that is valid and
// holds a text that is not blank, yet whose bit in `validity` (bit `bit` for its first cell) is
// clear: a text that gave no number. Its index, with its bytes in `text`, or -1.
std::int64_t first_unread_text(const ChunkReader& reader, const std::uint8_t* validity,
                               std::int64_t bit, std::string_view& text) noexcept;

// The ValueError message for `fault` in the array `chunk` of a column.
Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept;

}  // namespace columns
