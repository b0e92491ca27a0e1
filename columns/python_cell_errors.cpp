// The exceptions of Python cells that name the cell they come from.
#include "python_cell_errors.hpp"

#include "module/outcome_object.hpp"
#include "module/py_ref.hpp"

namespace columns {

using tumbol::PyRef;

// Lets the encoder raise first, to learn the range of the surrogate, then raises a new error with
// the same range and a longer reason. If a step in between fails, that step's own exception is
// left set.
void raise_surrogate(PyObject* text, std::int64_t index) noexcept {
    // A true result means that no exception was raised, although the caller found a surrogate.
    if (tumbol::raise_encode_error(text)) {
        PyErr_Format(PyExc_SystemError, "the text at index %lld should hold a surrogate",
                     static_cast<long long>(index));
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        // Some other failure, such as lack of memory, goes on unchanged.
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the error indicator, so the calls below run with no exception pending;
    // normalizing makes value an instance whose start and end can be read.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef error = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    Py_ssize_t start = 0;
    Py_ssize_t end = 0;
    if (PyUnicodeEncodeError_GetStart(error.get(), &start) < 0 ||
        PyUnicodeEncodeError_GetEnd(error.get(), &end) < 0) {
        return;
    }
    PyRef reason = PyRef::steal(PyUnicode_FromFormat(
        "surrogates not allowed (the cell at index %lld)", static_cast<long long>(index)));
    if (!reason) {
        return;
    }
    PyRef raised = PyRef::steal(PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnnO", "utf-8",
                                                      text, start, end, reason.get()));
    if (raised) {
        PyErr_SetObject(PyExc_UnicodeEncodeError, raised.get());
    }
}

// Tries to rebuild the exception with the index in its message, and falls back to a note on the
// original. ValueError("bad") at index 7 becomes ValueError("bad (the cell at index 7)"); an
// exception with two arguments, or of a class defined in Python, gets the note.
void name_the_cell(std::int64_t index) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value == nullptr) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    if (traceback != nullptr) {
        // The original may become a cause, which is stored as an object alone, so its traceback
        // has to be attached to it.
        PyException_SetTraceback(value, traceback);
    }
    PyRef owned_type = PyRef::steal(type);
    PyRef error = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    auto* const error_type = reinterpret_cast<PyTypeObject*>(type);
    PyRef arguments = PyRef::steal(PyObject_GetAttrString(error.get(), "args"));
    if (!arguments) {
        PyErr_Clear();
    }
    // Static types only, with exactly one str argument: other constructors may need different
    // arguments or run Python code.
    const bool plain = arguments && !PyType_HasFeature(error_type, Py_TPFLAGS_HEAPTYPE) &&
                       PyTuple_Check(arguments.get()) && PyTuple_GET_SIZE(arguments.get()) == 1 &&
                       PyUnicode_Check(PyTuple_GET_ITEM(arguments.get(), 0));
    if (plain) {
        // "N" hands over the new string, and a null one makes the call fail, which leads to the
        // note.
        PyRef raised = PyRef::steal(
            PyObject_CallFunction(type, "N",
                                  PyUnicode_FromFormat("%U (the cell at index %lld)",
                                                       PyTuple_GET_ITEM(arguments.get(), 0),
                                                       static_cast<long long>(index))));
        if (raised && Py_IS_TYPE(raised.get(), error_type)) {
            // PyException_SetCause steals its reference, hence the release; PyErr_SetObject takes
            // its own.
            PyException_SetCause(raised.get(), error.release());
            PyErr_SetObject(type, raised.get());
            return;
        }
        PyErr_Clear();
    }
    PyRef note =
        PyRef::steal(PyUnicode_FromFormat("the cell at index %lld", static_cast<long long>(index)));
    PyRef added = note ? PyRef::steal(PyObject_CallMethod(error.get(), "add_note", "O", note.get()))
                       : PyRef();
    if (!added) {
        PyErr_Clear();  // the exception goes on as it came, without the note
    }
    // PyErr_Restore steals all three references, so each owner must let go.
    PyErr_Restore(owned_type.release(), error.release(), owned_traceback.release());
}

// Replaces the message only when an OverflowError is set; any other exception passes through
// untouched.
void name_overflow(std::int64_t index) noexcept {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Format(PyExc_OverflowError,
                     "int too large to convert to float (the cell at index %lld)",
                     static_cast<long long>(index));
    }
}

}  // namespace columns
