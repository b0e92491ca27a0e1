// The ValueError of errors="raise", with a bounded excerpt of the cell's text.
#include "cell_errors.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "blank_text.hpp"
#include "module/py_ref.hpp"
#include "str_units.hpp"

namespace columns {

using tumbol::PyRef;

bool is_blank_str(PyObject* text) noexcept {
    return with_str_units(text, [](auto units) noexcept { return is_blank(units); });
}

bool raise_no_number(std::int64_t index, PyObject* text) noexcept {
    const Py_ssize_t length = PyUnicode_GetLength(text);
    if (length < 0) {
        return false;
    }
    PyRef excerpt = PyRef::steal(PyUnicode_Substring(text, 0, excerpt_length));
    if (excerpt && length > excerpt_length) {
        PyRef ellipsis = PyRef::steal(PyUnicode_FromString("\xE2\x80\xA6"));  // …
        excerpt =
            ellipsis ? PyRef::steal(PyUnicode_Concat(excerpt.get(), ellipsis.get())) : PyRef{};
    }
    if (!excerpt) {
        return false;
    }
    if (index < 0) {
        PyErr_Format(PyExc_ValueError, "no number in %R", excerpt.get());
    } else {
        PyErr_Format(PyExc_ValueError, "no number in the cell at index %lld: %R",
                     static_cast<long long>(index), excerpt.get());
    }
    return false;
}

bool raise_no_number(std::int64_t index, std::string_view utf8) noexcept {
    // Four bytes a character at most: enough for one more character than the excerpt shows, so
    // that a longer text is seen to go on.
    const std::size_t shown =
        std::min(utf8.size(), static_cast<std::size_t>(4 * excerpt_length + 4));
    // The size is passed with the bytes, which need no terminator.
    PyRef text = PyRef::steal(
        PyUnicode_DecodeUTF8(utf8.data(),  // NOLINT(bugprone-suspicious-stringview-data-usage)
                             static_cast<Py_ssize_t>(shown), "replace"));
    if (!text) {
        return false;
    }
    return raise_no_number(index, text.get());
}

}  // namespace columns
