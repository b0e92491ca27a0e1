// parse(input): argument binding, dispatch on the argument's type, and result making.
#include <cstring>
#include <span>
#include <string_view>

#include "errors.hpp"
#include "sloppy/sloppy_text.hpp"
#include "tumbol_module.hpp"

namespace tumbol {
namespace {

PyObject* make_result(const sloppy::SloppyOutcome& outcome) noexcept {
    using Kind = sloppy::SloppyOutcome::Kind;
    PyObject* result = nullptr;
    switch (outcome.kind) {
        case Kind::NoNumber:
            return Py_NewRef(Py_None);
        case Kind::Integer:
            result = PyLong_FromLongLong(outcome.integer);
            break;
        case Kind::BigInteger:
            result = PyLong_FromDouble(outcome.real);  // exact for a whole binary64 value
            break;
        case Kind::Real:
            result = PyFloat_FromDouble(outcome.real);
            break;
    }
    if (result == nullptr) {
        return Error::api_call_failed().restore();
    }
    return result;
}

// True when the text holds a surrogate code point, which has no UTF-8 form.
template <class Unit>
bool holds_surrogate(const Unit* units, Py_ssize_t length) noexcept {
    bool found = false;
    for (Py_ssize_t i = 0; i < length; ++i) {
        found |= units[i] >= 0xD800 && units[i] <= 0xDFFF;  // no branch: the loop vectorises
    }
    return found;
}

// Reads the string's own code units, so that no UTF-8 copy is made and cached on it. A
// 1-byte string is ASCII or Latin-1; Latin-1 bytes of 0x80 and above stand for non-ASCII
// characters exactly as UTF-8's bytes would, so both read as UTF-8 text.
[[gnu::noinline]] PyObject* parse_text(PyObject* input) noexcept {
    if (PyUnicode_READY(input) < 0) {
        return nullptr;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(input);
    const auto size = static_cast<std::size_t>(length);
    switch (PyUnicode_KIND(input)) {
        case PyUnicode_1BYTE_KIND: {
            const auto* bytes = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(input));
            return make_result(sloppy::convert_sloppy_text(std::string_view(bytes, size)));
        }
        case PyUnicode_2BYTE_KIND: {
            const Py_UCS2* units = PyUnicode_2BYTE_DATA(input);
            if (holds_surrogate(units, length)) {
                break;
            }
            return make_result(sloppy::convert_sloppy_text(std::span(units, size)));
        }
        default: {
            const Py_UCS4* units = PyUnicode_4BYTE_DATA(input);
            if (holds_surrogate(units, length)) {
                break;
            }
            return make_result(sloppy::convert_sloppy_text(std::span(units, size)));
        }
    }
    // Only the interpreter's own encoder raises the exact UnicodeEncodeError; it fails here
    // and so caches nothing.
    Py_ssize_t utf8_size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(input, &utf8_size);
    if (data == nullptr) {
        return nullptr;
    }
    return make_result(sloppy::convert_sloppy_text({data, static_cast<std::size_t>(utf8_size)}));
}

PyObject* parse_object(PyObject* input) noexcept {
    PyTypeObject* const type = Py_TYPE(input);
    if (type == &PyFloat_Type || PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS)) {
        return Py_NewRef(input);
    }
    // No type can derive from both str and float (their layouts conflict), so testing for
    // text before the slower float-subclass test changes no outcome.
    if (PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) {
        return parse_text(input);
    }
    if (input == Py_None) {
        return Py_NewRef(Py_None);  // the common case of the slower test below
    }
    if (PyType_IsSubtype(type, &PyFloat_Type)) {
        return Py_NewRef(input);
    }
    return Py_NewRef(Py_None);
}

bool is_input_keyword(PyObject* name) noexcept {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name, &size);
    if (data == nullptr) {
        PyErr_Clear();  // a name without a UTF-8 form cannot be "input"
        return false;
    }
    return size == 5 && std::memcmp(data, "input", 5) == 0;
}

// The text of an unrecognised keyword name as it appears in the error message.
Result<PyRef> keyword_name_text(PyObject* name) noexcept {
    PyRef text = PyRef::steal(PyObject_Str(name));
    if (!text) {
        Error error = Error::fetch();
        if (error.is_internal()) {
            return error;
        }
        std::move(error).restore();
        PyErr_WriteUnraisable(name);
        PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(name)));
        if (type_name) {
            text = PyRef::steal(PyUnicode_FromFormat("<unprintable %U object>", type_name.get()));
        } else {
            PyErr_Clear();
            text = PyRef::steal(PyUnicode_FromString("<unprintable object>"));
        }
        if (!text) {
            return Error::fetch();
        }
        return text;
    }
    if (PyUnicode_AsUTF8AndSize(text.get(), nullptr) != nullptr) {
        return text;
    }
    // Lone surrogates: encoded as their own bytes, each invalid sequence then shows as
    // U+FFFD.
    PyErr_Clear();
    PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    if (!bytes) {
        return Error::fetch();
    }
    PyRef shown = PyRef::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()),
                                                    PyBytes_GET_SIZE(bytes.get()), "replace"));
    if (!shown) {
        return Error::fetch();
    }
    return shown;
}

// Binds the one parameter `input`; the result is borrowed from `args`.
Result<PyObject*> bind_input(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (nargs > 1) {
        return Error::raised(
            PyExc_TypeError,
            PyRef::steal(PyUnicode_FromFormat(
                "parse() takes 1 positional arguments but %zd were given", nargs)));
    }
    PyObject* slot = nargs == 1 ? args[0] : nullptr;
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < keywords; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        if (!is_input_keyword(name)) {
            Result<PyRef> text = keyword_name_text(name);
            if (!text.ok()) {
                return std::move(text.error());
            }
            return Error::raised(
                PyExc_TypeError,
                PyRef::steal(PyUnicode_FromFormat("parse() got an unexpected keyword argument '%U'",
                                                  text.value().get())));
        }
        if (slot != nullptr) {
            return Error::raised(PyExc_TypeError,
                                 "parse() got multiple values for argument 'input'");
        }
        slot = args[nargs + i];
    }
    if (slot == nullptr) {
        return Error::raised(PyExc_TypeError,
                             "parse() missing 1 required positional argument: 'input'");
    }
    return slot;
}

// Kept out of line so that the common call stays a short leaf function.
[[gnu::noinline, gnu::cold]] PyObject* parse_bound(PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames) noexcept {
    Result<PyObject*> input = bind_input(args, nargs, kwnames);
    if (!input.ok()) {
        return std::move(input.error()).restore();
    }
    return parse_object(input.value());
}

}  // namespace

PyObject* parse(PyObject* /*self*/, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) noexcept {
    if (kwnames == nullptr && nargs == 1) [[likely]] {
        return parse_object(args[0]);  // the common call, with nothing to bind
    }
    return parse_bound(args, nargs, kwnames);
}

const PyMethodDef parse_method = {
    "parse",
    // The record's slot has the plain two-argument type; the flags tell the interpreter
    // which signature it really has.
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&parse)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse(input)\n--\n\n",
};

}  // namespace tumbol
