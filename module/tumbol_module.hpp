// The Python-facing shell of tumbol: the parse callable and the module that carries it.
#pragma once

#include <Python.h>

namespace tumbol {

// The method record of parse; each function object is made from its own copy of it.
extern const PyMethodDef parse_method;

// The fast-call entry of parse(input): binds the one argument, passes numbers through,
// converts text, and gives None for anything else. Returns a new reference, or NULL with
// an exception set.
PyObject* parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept;

}  // namespace tumbol

// The module's only exported symbol.
PyMODINIT_FUNC PyInit_tumbol(void);
