#include "errors.hpp"

#include <pythread.h>

#include <cstdio>

namespace tumbol {
namespace {

PyObject* internal_failure_type_object = nullptr;  // created on first need, never released
bool hint_written = false;

// The module's internal-failure exception type, or NULL (with the error indicator set)
// when it cannot be created.
PyObject* internal_failure_type() noexcept {
    if (internal_failure_type_object == nullptr) {
        internal_failure_type_object = PyErr_NewExceptionWithDoc(
            "tumbol.InternalError",
            "Raised when tumbol fails in a way that is not an ordinary Python error: a broken\n"
            "invariant, or a result object the interpreter could not create. It derives from\n"
            "BaseException so that handlers for Exception let it through.",
            PyExc_BaseException, nullptr);
    }
    return internal_failure_type_object;
}

// Writes to the process's standard error handle, past any redirection of sys.stderr, so
// that the report survives an interpreter that is itself failing.
void report(const InternalFailure& failure) noexcept {
    const char* text = failure.text;
    if (failure.dynamic_text) {
        text = PyUnicode_AsUTF8(failure.dynamic_text.get());
        if (text == nullptr) {
            PyErr_Clear();
            text = "<unprintable failure text>";
        }
    }
    std::fprintf(stderr, "\ntumbol: internal failure in thread %lu at %s:%u in %s\n%s\n",
                 PyThread_get_thread_ident(), failure.where.file_name(),
                 static_cast<unsigned>(failure.where.line()), failure.where.function_name(), text);
    if (!hint_written) {
        hint_written = true;
        std::fputs(
            "note: tumbol.InternalError derives from BaseException; this is a bug in tumbol "
            "or a sign that the process is out of memory\n",
            stderr);
    }
    std::fflush(stderr);
}

// Prints and clears the pending error. CPython 3.13 recurses without end when it prints
// while every allocation fails: a failed sys lookup reports itself as unraisable, and that
// report looks up sys again. So from 3.13 on, a MemoryError is named rather than printed
// when memory is still short at this point.
void print_pending_error() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    if (PyErr_ExceptionMatches(PyExc_MemoryError) != 0) {
        void* probe = PyMem_RawMalloc(256);
        if (probe == nullptr) {
            PyErr_Clear();
            std::fputs("MemoryError (not printed: allocations are still failing)\n", stderr);
            std::fflush(stderr);
            return;
        }
        PyMem_RawFree(probe);
    }
#endif
    PyErr_Print();
}

}  // namespace

Error Error::fetch(std::source_location where) noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        PyErr_Fetch(&type, &value, &traceback);
    }
    Error error;
    error.type_ = PyRef::steal(type);
    error.value_ = PyRef::steal(value);
    error.traceback_ = PyRef::steal(traceback);

    PyObject* internal_type = internal_failure_type();
    if (internal_type == nullptr) {
        PyErr_Clear();  // the fetched error is the one to report
        return error;
    }
    if (!PyErr_GivenExceptionMatches(type, internal_type)) {
        return error;
    }
    // Python code run from inside a call raised our own failure: it is not an ordinary
    // error to pass on but the same failure surfacing again.
    std::fputs(
        "\ntumbol: an internal failure was raised from Python code inside a call\n"
        "tumbol: its traceback follows; it continues as a new internal failure\n",
        stderr);
    std::fflush(stderr);
    type = error.type_.release();
    value = error.value_.release();
    traceback = error.traceback_.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef normalized = PyRef::borrow(value);
    PyErr_Restore(type, value, traceback);
    PyErr_PrintEx(0);
    InternalFailure failure{"Unwrapped panic from Python code", PyRef(), where};
    if (normalized) {
        failure.dynamic_text = PyRef::steal(PyObject_Str(normalized.get()));
        if (!failure.dynamic_text) {
            PyErr_Clear();
        }
    }
    return internal(std::move(failure));
}

Error Error::raised(PyObject* type, const char* message) noexcept {
    PyRef text = PyRef::steal(PyUnicode_FromString(message));
    if (!text) {
        return fetch();
    }
    return raised(type, std::move(text));
}

Error Error::raised(PyObject* type, PyRef message) noexcept {
    if (!message) {
        return fetch();  // building the message failed
    }
    Error error;
    error.type_ = PyRef::borrow(type);
    error.value_ = std::move(message);
    return error;
}

Error Error::api_call_failed(std::source_location where) noexcept {
    if (PyErr_Occurred() != nullptr) {
        print_pending_error();
    }
    return internal({"Python API call failed", PyRef(), where});
}

Error Error::internal(InternalFailure failure) noexcept {
    Error error;
    error.failure_.emplace(std::move(failure));
    return error;
}

bool Error::matches(PyObject* type) const noexcept {
    return type_ && PyErr_GivenExceptionMatches(type_.get(), type) != 0;
}

PyRef Error::render() const noexcept {
    if (failure_) {
        return PyRef::steal(PyUnicode_FromString(failure_->text));
    }
    const char* type_name = PyExceptionClass_Check(type_.get()) ? PyExceptionClass_Name(type_.get())
                                                                : Py_TYPE(type_.get())->tp_name;
    PyRef text = value_ ? PyRef::steal(PyUnicode_FromFormat("%s: %S", type_name, value_.get()))
                        : PyRef::steal(PyUnicode_FromString(type_name));
    if (!text) {
        PyErr_Clear();
    }
    return text;
}

PyObject* Error::restore() && noexcept {
    if (!failure_) {
        PyErr_Restore(type_.release(), value_.release(), traceback_.release());
        return nullptr;
    }
    report(*failure_);
    PyObject* type = internal_failure_type();
    if (type == nullptr) {
        return nullptr;  // the interpreter could not make the type; its error stands
    }
    PyRef text = failure_->dynamic_text ? std::move(failure_->dynamic_text)
                                        : PyRef::steal(PyUnicode_FromString(failure_->text));
    if (!text) {
        return nullptr;
    }
    PyErr_SetObject(type, text.get());
    return nullptr;
}

}  // namespace tumbol
