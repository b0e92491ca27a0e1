// The ValueError of errors="raise": a cell that holds a text but gives no number.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

namespace columns {

// The longest excerpt of a cell's text that the error shows, in characters.
inline constexpr Py_ssize_t excerpt_length = 40;

// Whether a str, ready, is empty or only whitespace.
bool is_blank_str(PyObject* text) noexcept;

// Sets ValueError naming the cell at `index` (or no cell, for -1) and an excerpt of `text`, a
// str. Always returns false.
bool raise_no_number(std::int64_t index, PyObject* text) noexcept;

// The same for a UTF-8 text, whose malformed bytes the excerpt shows replaced.
bool raise_no_number(std::int64_t index, std::string_view utf8) noexcept;

}  // namespace columns
