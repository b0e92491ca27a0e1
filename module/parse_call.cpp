// parse(input): argument binding, dispatch on the argument's type, and result making.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "errors.hpp"
#include "outcome_object.hpp"
#include "sloppy/attributes.hpp"
#include "sloppy/sloppy_text.hpp"
#include "tumbol_module.hpp"  // Python.h, first of all

namespace tumbol {
namespace {

// Inlined into each caller: the outcome then stays in registers.
SLOPPY_ALWAYS_INLINE PyObject* make_result(const sloppy::SloppyOutcome& outcome) noexcept {
    PyObject* const result = outcome_object(outcome);
    if (result != nullptr) [[likely]] {
        return result;
    }
    if (outcome.kind == sloppy::SloppyOutcome::Kind::Surrogate) {
        // The callers raise the encoder's own error instead.
        return Error::internal({"a text holding surrogates reached result making", PyRef(),
                                std::source_location::current()})
            .restore();
    }
    return Error::api_call_failed().restore();
}

// Were the text to encode after all, its UTF-8 would be read as ever.
PyObject* encode_error_result(PyObject* input) noexcept {
    const std::optional<std::string_view> utf8 = raise_encode_error(input);
    if (!utf8) {
        return nullptr;
    }
    return make_result(sloppy::convert_sloppy_text(*utf8));
}

// A text of 2- or 4-byte code units, surveyed in its own storage by the core.
template <class Unit>
PyObject* parse_units(PyObject* input, const Unit* units, Py_ssize_t length) noexcept {
    const sloppy::SloppyOutcome outcome =
        sloppy::convert_sloppy_text(std::span<const Unit>(units, static_cast<std::size_t>(length)));
    if (outcome.kind != sloppy::SloppyOutcome::Kind::Surrogate) [[likely]] {
        return make_result(outcome);
    }
    return encode_error_result(input);
}

// Reads the string's own code units, so that no UTF-8 copy is made and cached on it. A
// 1-byte string is ASCII or Latin-1; Latin-1 bytes of 0x80 and above stand for non-ASCII
// characters exactly as UTF-8's bytes would, so both read as UTF-8 text.
SLOPPY_NOINLINE PyObject* parse_text(PyObject* input) noexcept {
    if (PyUnicode_IS_COMPACT_ASCII(input)) {  // the usual str, ready by construction
        const auto* bytes = static_cast<const char*>(PyUnicode_DATA(input));
        const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(input));
        return make_result(sloppy::convert_sloppy_text(std::string_view(bytes, size)));
    }
    if (PyUnicode_READY(input) < 0) {
        return nullptr;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(input);
    const unsigned kind = PyUnicode_KIND(input);
    if (kind == PyUnicode_2BYTE_KIND) {
        return parse_units(input, PyUnicode_2BYTE_DATA(input), length);
    }
    if (kind == PyUnicode_4BYTE_KIND) {
        return parse_units(input, PyUnicode_4BYTE_DATA(input), length);
    }
    const auto* bytes = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(input));
    return make_result(
        sloppy::convert_sloppy_text(std::string_view(bytes, static_cast<std::size_t>(length))));
}

// Neither a number of the two exact types nor text: a float subclass comes back as it is.
SLOPPY_NOINLINE PyObject* parse_other(PyObject* input) noexcept {
    if (PyFloat_Check(input)) {
        return Py_NewRef(input);
    }
    return Py_NewRef(Py_None);
}

// The dispatch. Everything that calls out is kept out of line, so that numbers and None
// come back without the cost of a stack frame.
PyObject* parse_object(PyObject* input) noexcept {
    if (PyFloat_CheckExact(input) || PyLong_Check(input)) {
        return Py_NewRef(input);
    }
    // No type can derive from both str and float (their layouts conflict), so testing for
    // text before the slower float-subclass test changes no outcome.
    if (PyUnicode_Check(input)) {
        return parse_text(input);
    }
    if (input == Py_None) {
        return Py_NewRef(Py_None);  // the commonest object that is not a float subclass
    }
    return parse_other(input);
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
SLOPPY_NOINLINE SLOPPY_COLD PyObject* parse_bound(PyObject* const* args, Py_ssize_t nargs,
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
