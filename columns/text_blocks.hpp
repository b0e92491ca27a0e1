// Text cells of a layout of offsets and data, or of views, 64 at a time through the core's block
// reader.
#pragma once

#include <cstdint>

#include "arrow_checks.hpp"
#include "buffer_access.hpp"
#include "cell_value.hpp"

namespace columns {

// Converts cells [begin, end) of `reader` (a layout of `Offset` offsets with a data buffer)
// into `output`, block by block, each block's offsets checked before any of its cells is read.
// Stops at the first block that fails the check and returns its first cell, `end` when none
// fails: the caller then reads that block cell by cell to find and report its fault.
template <class Offset>
std::int64_t convert_text_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end,
                                 OutputRange& output) noexcept;

// The same for the cells of a view layout, gathered 64 at a time into a buffer of offsets and
// bytes; stops at the first block holding a cell that fails the checks.
std::int64_t convert_view_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end,
                                 OutputRange& output) noexcept;

}  // namespace columns
