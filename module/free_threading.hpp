// The refusal both extension modules give on a free-threaded (no-GIL) build of CPython, where
// their process-wide state would lose the interpreter lock that guards it.
#pragma once

#include <Python.h>

namespace tumbol {

// On a free-threaded build, sets ImportError naming `module` and returns true; otherwise
// returns false and sets nothing.
inline bool refuse_free_threading([[maybe_unused]] const char* module) noexcept {
#ifdef Py_GIL_DISABLED
    PyErr_Format(PyExc_ImportError,
                 "%s does not support free-threaded CPython yet: install it on a build with the "
                 "GIL (python3.%d, not python3.%dt)",
                 module, PY_MINOR_VERSION, PY_MINOR_VERSION);
    return true;
#else
    return false;
#endif
}

}  // namespace tumbol
