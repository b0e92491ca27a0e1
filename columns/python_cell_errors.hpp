// The exceptions of Python cells that name the cell they come from: a surrogate's
// UnicodeEncodeError, an int's OverflowError, and any exception a conversion raised.
#pragma once

#include <Python.h>

#include <cstdint>

namespace columns {

// Raises the encoder's own UnicodeEncodeError for `text`, which holds a surrogate, with the
// index of its cell added to the reason.
void raise_surrogate(PyObject* text, std::int64_t index) noexcept;

// Adds the index of the cell whose conversion raised the exception that is set: an exception of
// a built-in type with a message of its own is raised again, of the same type, with the index
// in its message (the first as its cause); any other gets the index as a note.
void name_the_cell(std::int64_t index) noexcept;

// The OverflowError of an int too large for a float, which is set, naming the cell.
void name_overflow(std::int64_t index) noexcept;

}  // namespace columns
