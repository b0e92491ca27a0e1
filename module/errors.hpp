// Errors inside the module: a pending Python exception or an internal failure, carried
// outward as values and handed to the interpreter only at an entry point.
#pragma once

#include <Python.h>

#include <optional>
#include <source_location>

#include "py_ref.hpp"

namespace tumbol {

// Something that went wrong in a way that is not an ordinary Python error: a broken
// invariant, or an object the interpreter could not create. It surfaces as the module's
// own exception type, which derives from BaseException so that `except Exception` does
// not swallow it.
struct InternalFailure {
    const char* text = "internal failure";  // used when `dynamic_text` is empty
    PyRef dynamic_text;                     // a str, when the text was built at run time
    std::source_location where;
};

// Either a Python exception taken out of the interpreter or an internal failure.
class Error {
public:
    // Takes the pending exception out of the interpreter. An exception of the module's own
    // internal-failure type (raised by Python code that the call ran) becomes a new internal
    // failure; an interpreter call that failed without setting one becomes a SystemError.
    [[nodiscard]] static Error fetch(
        std::source_location where = std::source_location::current()) noexcept;
    // A new exception of type `type` with the message `message`.
    [[nodiscard]] static Error raised(PyObject* type, const char* message) noexcept;
    [[nodiscard]] static Error raised(PyObject* type, PyRef message) noexcept;
    // An interpreter call returned NULL where the module cannot carry on: the pending
    // exception is printed to sys.stderr and the failure reads "Python API call failed".
    [[nodiscard]] static Error api_call_failed(
        std::source_location where = std::source_location::current()) noexcept;
    [[nodiscard]] static Error internal(InternalFailure failure) noexcept;

    [[nodiscard]] bool is_internal() const noexcept { return failure_.has_value(); }
    // True for a Python exception matching `type` (an exception class or tuple).
    [[nodiscard]] bool matches(PyObject* type) const noexcept;
    // The exception rendered as "Type: message", for a failure text; empty on failure.
    [[nodiscard]] PyRef render() const noexcept;

    // Places the error in the interpreter's error indicator and returns NULL, for an
    // entry point to return. An internal failure is first reported on the standard error
    // handle.
    PyObject* restore() && noexcept;

private:
    Error() noexcept = default;
    PyRef type_, value_, traceback_;
    std::optional<InternalFailure> failure_;
};

// A value of type T or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) noexcept : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error error) noexcept
        : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const noexcept { return value_.has_value(); }
    [[nodiscard]] T& value() noexcept { return *value_; }
    [[nodiscard]] Error& error() noexcept { return *error_; }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

// For operations that produce nothing but may fail.
struct Done {};
using Status = Result<Done>;

}  // namespace tumbol
