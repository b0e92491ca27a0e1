// NumPy's variable-width strings (the StringDType of NumPy 2): an array's items read through
// NumPy's own C API, taken from its capsule, with our own definitions of the few parts of its
// ABI that the reading needs.
#pragma once

#include <Python.h>

#include "cell_value.hpp"
#include "column_storage.hpp"

namespace columns {

// A storage of one chunk holding the values of the items of `array`, a one-dimensional ndarray
// of StringDType, or null with an exception set. `api` is NumPy's `_ARRAY_API` capsule; an
// item NumPy holds as missing is a missing cell. `threads` as for read_objects.
ColumnStorage* read_numpy_strings(PyObject* array, PyObject* api, unsigned threads,
                                  const CellRules& rules) noexcept;

}  // namespace columns
