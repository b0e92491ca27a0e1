// The Python side of a conversion's outcome, for both shells: the int, float or None that an
// outcome gives, and the interpreter's own UnicodeEncodeError for a text holding a surrogate.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "sloppy/attributes.hpp"
#include "sloppy/sloppy_text.hpp"

namespace tumbol {

// A new reference to the outcome's None, int or float; null where making it failed (with the
// interpreter's error set) and, with no error set, for a text that holds a surrogate, whose
// error the caller raises. Inlined into each caller: the outcome then stays in registers.
SLOPPY_ALWAYS_INLINE PyObject* outcome_object(const sloppy::SloppyOutcome& outcome) noexcept {
    using Kind = sloppy::SloppyOutcome::Kind;
    switch (outcome.kind) {
        case Kind::NoNumber:
            return Py_NewRef(Py_None);
        case Kind::Integer:
            return PyLong_FromLongLong(outcome.integer);
        case Kind::BigInteger:
            return PyLong_FromDouble(outcome.real);  // exact for a whole binary64 value
        case Kind::Real:
            return PyFloat_FromDouble(outcome.real);
        case Kind::Surrogate:
            break;
    }
    return nullptr;
}

// Only the interpreter's own encoder raises the exact UnicodeEncodeError of a text holding
// surrogates: this asks it for `text`'s UTF-8, and so raises that error and gives nothing
// (the failing encoder caches nothing on the string). Where the text encodes after all, its
// UTF-8 comes back and no error is set.
inline std::optional<std::string_view> raise_encode_error(PyObject* text) noexcept {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

}  // namespace tumbol
