// parse_value(): one value under the reading rules, with parse()'s result types.
#pragma once

#include <Python.h>

#include "cell_value.hpp"

namespace columns {

// A number (int, float or a subclass, bool too) comes back as it is; a str gives None, an
// int or a float under `rules`, or raises the encoder's UnicodeEncodeError when it holds a
// surrogate; anything else gives None. A new reference, or null with an exception set.
PyObject* parse_single_value(PyObject* value, const CellRules& rules) noexcept;

}  // namespace columns
