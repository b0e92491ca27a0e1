// The arguments of the native entry points, bound and checked in one place: thread counts,
// reading options and their codes, argument counts.
#pragma once

#include <Python.h>

#include "cell_value.hpp"

namespace columns {

// False with TypeError set unless `nargs` is `expected`.
bool expect_arguments(const char* name, Py_ssize_t nargs, Py_ssize_t expected) noexcept;

// A thread count from Python: 0 lets the call choose, and counts are capped at 256.
bool read_threads(PyObject* argument, unsigned& threads) noexcept;

// The rules of a code made by rules_code(); false with ValueError set for any other number.
bool read_rules(PyObject* code, CellRules& rules) noexcept;

// rules_code(decimal, scale, sign, digits, exponent, strict, errors, /): the code of a set of
// reading options and error mode, 0 for tumbol's own rules coercing; TypeError for a flag that
// is not a bool and ValueError for an unknown value, with the texts the package documents.
PyObject* rules_code(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept;

// The option names as tuples of str, for the package to show.
PyObject* decimal_names_tuple() noexcept;
PyObject* scale_names_tuple() noexcept;
PyObject* error_names_tuple() noexcept;
PyObject* digits_names_tuple() noexcept;

}  // namespace columns
