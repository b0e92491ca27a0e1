// A short cell's number as a float64, read without branching on its characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace sloppy {

// The float64 of a cell: `present` false where convert_sloppy_text finds no number, and
// otherwise `value` is exactly that outcome's `real`.
struct CellReading {
    double value = 0.0;
    bool present = false;
};

// Reads `text` as convert_sloppy_text does, through a path of a few vector steps without
// data-dependent branches for texts of up to sixteen bytes whose run the fast path rounds
// exactly (nearly all of them); any other text takes convert_sloppy_text itself. Reads
// `text` only, allocates nothing.
CellReading read_cell(std::string_view text) noexcept;

// The same, for a text followed by enough readable bytes that sixteen may be read from its
// start whatever its size; their values do not matter.
CellReading read_cell_padded(std::string_view text) noexcept;

}  // namespace sloppy
