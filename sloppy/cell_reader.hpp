// A short cell's number as a float64, read by a few vector steps, under any reading rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rules.hpp"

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

// Reads `count` cells (at most 64) of one text buffer as read_cell does: cell i is
// data[offsets[i] .. offsets[i + 1]), the offsets being `Offset`s (std::int32_t or
// std::int64_t) stored from `offsets` on, aligned or not. values[i] gets cell i's value, or a
// quiet NaN where it has none, and bit i of the result is set where it has one. The offsets
// must be in order, the first at least 0 and the last at most `size`, the number of bytes
// `data` holds; sixteen bytes are read from a cell only where they lie within those.
template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values) noexcept;

// The same under reading rules: `value` is exactly the `real` of
// read(text, rules). The short cells whose reading the rules may change in
// ways the vector steps do not follow (a sign, a group space, a scale word, wide characters
// where they matter) take that conversion itself. The span is Latin-1 bytes, the string
// views UTF-8.
CellReading read_cell(std::string_view text, const ReadingRules& rules) noexcept;
CellReading read_cell_padded(std::string_view text, const ReadingRules& rules) noexcept;
CellReading read_cell(std::span<const std::uint8_t> latin1, const ReadingRules& rules) noexcept;
template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values, const ReadingRules& rules) noexcept;

}  // namespace sloppy
