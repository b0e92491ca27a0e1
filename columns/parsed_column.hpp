// The ParsedColumn type that holds a conversion's output.
#pragma once

#include <Python.h>

#include "column_storage.hpp"

namespace columns {

// A new ParsedColumn type for `module`; null with an exception set.
PyObject* new_parsed_column_type(PyObject* module) noexcept;

// Takes over `storage`: a new ParsedColumn of `type` holding it, or null with an exception
// set (and `storage` released) when the object cannot be made.
PyObject* wrap_storage(PyTypeObject* type, ColumnStorage* storage) noexcept;

}  // namespace columns
