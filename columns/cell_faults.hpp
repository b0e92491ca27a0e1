// The faults that only a look at each cell finds, and the ValueError message of each.
#pragma once

#include <cstdint>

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

// The ValueError message for `fault` in the array `chunk` of a column (-1: the dictionary).
Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept;

}  // namespace columns
