// Cells held as Python objects (lists, tuples, any iterable, NumPy object and str arrays), read
// straight from each object's storage with the interpreter lock held.
#pragma once

#include <Python.h>

#include "cell_value.hpp"
#include "column_storage.hpp"

namespace columns {

// The value of a str read by itself from its own code units, as parse() reads it; a str
// holding a surrogate has `surrogate` set. The str must be ready.
CellValue read_str(PyObject* text, const CellRules& rules) noexcept;

// A storage of one chunk holding the values of `values`'s items, or null with an exception set:
// UnicodeEncodeError for a str holding a surrogate, OverflowError for an int too large for a
// float, each naming the item's index. `threads` (0 to choose) says whether a second thread
// may read the gathered texts while the next are gathered.
ColumnStorage* read_objects(PyObject* values, unsigned threads, const CellRules& rules) noexcept;

// The same for `count` fixed-width UCS-4 cells of `width` code units each, padded with NUL, as
// a NumPy str array keeps them.
ColumnStorage* read_ucs4_cells(const std::uint32_t* units, std::int64_t count, std::int64_t width,
                               unsigned threads, const CellRules& rules) noexcept;

}  // namespace columns
