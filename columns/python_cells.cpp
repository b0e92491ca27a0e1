// Reading Python objects as cells, with parse()'s rules for each.
#include "python_cells.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "blank_text.hpp"
#include "buffer_access.hpp"
#include "cell_errors.hpp"
#include "cell_gathering.hpp"
#include "gathered_texts.hpp"
#include "held_buffer.hpp"
#include "module/outcome_object.hpp"
#include "module/py_ref.hpp"
#include "python_cell_errors.hpp"
#include "str_units.hpp"
#include "utf8_units.hpp"

namespace columns {

CellValue read_str(PyObject* text, const CellRules& rules) noexcept {
    return with_str_units(text, [&](auto units) noexcept { return read_text(rules, units); });
}

namespace {

using tumbol::PyRef;

// Whether float() of an item of this type, neither a str nor an exact int, float or bool, may
// run Python code: an int or float subclass (whose __float__ may be its own) or a number of
// another kind (Decimal, Fraction, a NumPy scalar). Any other object holds no number.
bool is_other_number(PyTypeObject* type) noexcept {
    if (PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS) ||
        PyType_IsSubtype(type, &PyFloat_Type)) {
        return true;
    }
    const PyNumberMethods* const number = type->tp_as_number;
    return number != nullptr && number->nb_float != nullptr;
}

// float() of such an item; false with an exception set.
bool read_other_number(PyObject* item, std::int64_t index, CellValue& cell) noexcept {
    PyTypeObject* const type = Py_TYPE(item);
    // parse() hands an int or float subclass back as it is, and float() of it may run its own
    // __float__; a number of another kind gets float() of it.
    const bool own_kind = PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS) ||
                          PyType_IsSubtype(type, &PyFloat_Type);
    PyRef held = PyRef::borrow(item);
    PyRef number = PyRef::steal(PyNumber_Float(held.get()));
    if (!number) {
        if (own_kind) {
            name_overflow(index);
        } else {
            name_the_cell(index);
        }
        return false;
    }
    cell = {PyFloat_AS_DOUBLE(number.get()), true};
    return true;
}

// The UTF-8 bytes of a compact str of `length` characters that is not ASCII, or -1 where it
// holds a surrogate, as add_utf8 writes them: out of the loop that copies the ASCII ones.
SLOPPY_NOINLINE std::int64_t encode_compact(char* to, PyObject* text,
                                            std::int64_t length) noexcept {
    return with_str_units(
        text, [&](auto units) noexcept { return encode_utf8(to, units.data(), length); });
}

// Python objects: `items()` gives the current item array and `size()` its current length. An
// item's own __float__, or a signal handler, may change a list under the reader, so both are
// read afresh after either has run, and a list that shrinks below the cells still to read is
// refused. A str is copied into the block: as it is where the block reads its bytes as parse()
// reads it (ASCII, or any Latin-1 under the default rules), else as UTF-8; one holding a
// surrogate, and every item that is no str, is read by itself. No Python
// code runs between an item's gathering and its block's read where errors raise, so that the
// first fault is the one raised, and the items then are those gathered.
template <class Items, class Size>
ColumnStorage* read_items(std::int64_t count, Items items, Size size, unsigned threads,
                          const CellRules& rules) noexcept {
    PyObject* const* current = items();
    std::int64_t now = size();
    auto text_fault = [&](std::int64_t i) noexcept {
        PyObject* const item = current[i];
        if (item == nullptr || !PyUnicode_Check(item) || is_blank_str(item)) {
            return true;
        }
        PyRef held = PyRef::borrow(item);
        return raise_no_number(i, held.get());
    };
    const bool latin1_in_block = rules.reading.is_default();
    auto read = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i) noexcept {
        // Before an exception is set, or Python code runs: the earlier cells' faults first.
        const auto settle = [&] { return !rules.raise_errors || block.read(text_fault); };
        if (i >= now) [[unlikely]] {
            if (settle()) {
                PyErr_SetString(PyExc_RuntimeError, "the list changed size during parse_column()");
            }
            return false;
        }
        prefetch_ahead(current, i, now);
        PyObject* const item = current[i];
        if (item == nullptr || item == Py_None) {
            block.add_empty();
            return true;
        }
        PyTypeObject* const type = Py_TYPE(item);
        if (type == &PyFloat_Type) {
            block.add_value({PyFloat_AS_DOUBLE(item), true});
            return true;
        }
        if (PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) {
            if (PyUnicode_READY(item) < 0) {
                return false;
            }
            const std::int64_t length = PyUnicode_GET_LENGTH(item);
            if (PyUnicode_IS_ASCII(item) ||
                (latin1_in_block && PyUnicode_KIND(item) == PyUnicode_1BYTE_KIND)) {
                const void* const data = PyUnicode_DATA(item);
                bool failed = false;
                // A compact str's characters follow its header, which is longer than sixteen
                // bytes: a short text is copied by loads that end where it ends.
                const bool compact = PyUnicode_IS_COMPACT(item);
                const auto copy = [&](char* to) noexcept {
                    if (length <= 16 && compact) [[likely]] {
                        copy_ending_at(to, static_cast<const char*>(data), length);
                    } else if (length <= 16) {
                        copy_short(to, data, length);
                    } else {
                        std::memcpy(to, data, static_cast<std::size_t>(length));
                    }
                    return length;
                };
                if (add_bytes(block, length, copy, text_fault, failed)) {
                    return true;
                }
                if (failed) {
                    return false;
                }
            } else {
                // Any other text goes in as UTF-8, but one holding a surrogate.
                bool failed = false;
                if (add_utf8(block, item, length, text_fault, failed)) {
                    return true;
                }
                if (failed) {
                    return false;
                }
            }
            const CellValue cell = read_str(item, rules);
            if (cell.surrogate || (!cell.present && rules.raise_errors && !is_blank_str(item)))
                [[unlikely]] {
                if (!settle()) {
                    return false;
                }
                PyRef held = PyRef::borrow(item);
                if (cell.surrogate) {
                    raise_surrogate(held.get(), i);
                    return false;
                }
                return raise_no_number(i, held.get());
            }
            block.add_value(cell);
            return true;
        }
        if (type == &PyLong_Type || type == &PyBool_Type) {
            const double value = PyLong_AsDouble(item);
            if (value == -1.0 && PyErr_Occurred() != nullptr) [[unlikely]] {
                PyErr_Clear();
                if (settle()) {
                    // The same conversion again, for its exception.
                    static_cast<void>(PyLong_AsDouble(item));
                    name_overflow(i);
                }
                return false;
            }
            block.add_value({value, true});
            return true;
        }
        if (is_other_number(type)) {
            if (!settle()) {
                return false;
            }
            CellValue cell;
            if (!read_other_number(item, i, cell)) {
                return false;
            }
            block.add_value(cell);
            current = items();
            now = size();
            return true;
        }
        block.add_empty();  // any other object holds no number
        return true;
    };
    // The common cell, an exact compact str with at most 64 characters, in one loop: an ASCII
    // one copied, and a Latin-1 one where the block takes it as it is (their characters follow
    // their header, which is longer than eight bytes), any other encoded as UTF-8.
    constexpr std::int64_t common_length = 64;
    const auto common = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i,
                                                 std::int64_t end) noexcept {
        PyObject* const* const cells = current;
        const std::int64_t length_now = now;
        const auto add = [cells, length_now, latin1_in_block](std::int64_t k, char* to) noexcept {
            prefetch_ahead(cells, k, length_now);
            PyObject* const item = cells[k];
            // A compact str is ready, and its length may be read.
            if (item == nullptr || !Py_IS_TYPE(item, &PyUnicode_Type) ||
                !PyUnicode_IS_COMPACT(item)) {
                return std::int64_t{-1};
            }
            const std::int64_t length = PyUnicode_GET_LENGTH(item);
            const char* text = nullptr;
            if (PyUnicode_IS_ASCII(item)) [[likely]] {
                text =
                    reinterpret_cast<const char*>(reinterpret_cast<const PyASCIIObject*>(item) + 1);
            } else if (length > common_length) {
                return std::int64_t{-1};
            } else if (latin1_in_block && PyUnicode_KIND(item) == PyUnicode_1BYTE_KIND) {
                text = reinterpret_cast<const char*>(
                    reinterpret_cast<const PyCompactUnicodeObject*>(item) + 1);
            } else {
                return encode_compact(to, item, length);
            }
            if (length <= 16) [[likely]] {
                copy_ending_at(to, text, length);
            } else if (length <= 32) {
                copy_ends<16>(to, text, length);
            } else if (length <= common_length) {
                copy_ends<32>(to, text, length);
            } else {
                return std::int64_t{-1};
            }
            return length;
        };
        return block.add_texts(i, std::min(end, length_now),
                               utf8_bytes_per_unit<std::uint32_t> * common_length, add);
    };
    return read_cells_held(
        count, rules, threads, read, text_fault, [] {},
        [&] {
            current = items();
            now = size();
        },
        common);
}

// The UTF-8 bytes of a NumPy str cell of `width` units that is not ASCII, written as
// encode_utf8 writes them: out of the loop that narrows the ASCII ones.
SLOPPY_NOINLINE std::int64_t encode_cell_units(char* to, const std::uint32_t* units,
                                               std::int64_t width) noexcept {
    return encode_utf8(to, units, without_trailing_nuls(units, width));
}

}  // namespace

ColumnStorage* read_objects(PyObject* values, unsigned threads, const CellRules& rules) noexcept {
    if (PyObject_CheckBuffer(values) != 0 && !PyList_Check(values) && !PyTuple_Check(values)) {
        HeldBuffer buffer;
        if (!buffer.take(values, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) {
            return nullptr;
        }
        const Py_buffer& view = buffer.view();
        if (view.format == nullptr || std::string_view(view.format) != "O" ||
            !std::cmp_equal(view.itemsize, sizeof(PyObject*))) {
            PyErr_SetString(PyExc_TypeError, "expected a buffer of Python objects");
            return nullptr;
        }
        // A NumPy object array: its items are PyObject pointers, and the exported buffer
        // cannot change size.
        const std::int64_t count = view.len / static_cast<Py_ssize_t>(sizeof(PyObject*));
        return read_items(
            count, [&] { return static_cast<PyObject* const*>(view.buf); },
            [count] { return count; }, threads, rules);
    }
    PyRef sequence =
        PyRef::steal(PySequence_Fast(values, "parse_column() expected a sequence or an iterable"));
    if (!sequence) {
        return nullptr;
    }
    PyObject* const list = sequence.get();
    return read_items(
        PySequence_Fast_GET_SIZE(list), [list] { return PySequence_Fast_ITEMS(list); },
        [list] { return static_cast<std::int64_t>(PySequence_Fast_GET_SIZE(list)); }, threads,
        rules);
}

ColumnStorage* read_ucs4_cells(const std::uint32_t* units, std::int64_t count, std::int64_t width,
                               unsigned threads, const CellRules& rules) noexcept {
    // NumPy drops the padding, and so trailing NULs, from each item.
    const auto text_of = [&](std::int64_t i) noexcept {
        const std::uint32_t* const cell_units = units + i * width;
        return std::span(cell_units,
                         static_cast<std::size_t>(without_trailing_nuls(cell_units, width)));
    };
    const auto raise_text = [](std::int64_t i, std::span<const std::uint32_t> text,
                               bool surrogate) noexcept {
        PyRef object = PyRef::steal(PyUnicode_FromKindAndData(
            PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!object) {
            return false;
        }
        if (surrogate) {
            raise_surrogate(object.get(), i);
            return false;
        }
        return raise_no_number(i, object.get());
    };
    auto text_fault = [&](std::int64_t i) noexcept {
        const std::span text = text_of(i);
        return is_blank(text) || raise_text(i, text, false);
    };
    auto read = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i) noexcept {
        const std::uint32_t* const cell_units = units + i * width;
        // An ASCII cell is narrowed into the block, cut after its last unit that is not NUL.
        const auto copy = [&](char* to) noexcept {
            return narrow_ascii(to, cell_units, width, (count - i) * width);
        };
        bool failed = false;
        if (add_bytes(block, width, copy, text_fault, failed)) [[likely]] {
            return true;
        }
        if (failed) {
            return false;
        }
        // Any other cell goes in as UTF-8, but one holding a surrogate or a unit beyond Unicode.
        const std::span text = text_of(i);
        const auto encode = [&](char* to) noexcept {
            return encode_utf8(to, text.data(), static_cast<std::int64_t>(text.size()));
        };
        const auto bound =
            utf8_bytes_per_unit<std::uint32_t> * static_cast<std::int64_t>(text.size());
        if (add_bytes(block, bound, encode, text_fault, failed)) {
            return true;
        }
        if (failed) {
            return false;
        }
        const CellValue cell = read_text(rules, text);
        if (cell.surrogate || (!cell.present && rules.raise_errors && !is_blank(text)))
            [[unlikely]] {
            return (!rules.raise_errors || block.read(text_fault)) &&
                   raise_text(i, text, cell.surrogate);
        }
        block.add_value(cell);
        return true;
    };
    // The common cell, any that UTF-8 encodes, in one loop: an ASCII one narrowed, any other
    // encoded. A cell holding a surrogate or a unit beyond Unicode leaves the loop for read.
    const auto common = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i,
                                                 std::int64_t end) noexcept {
        // Held by value, as the stores through `to` may alias whatever a reference names.
        const auto add = [units, count, width](std::int64_t k, char* to) noexcept {
            const std::uint32_t* const cell_units = units + k * width;
            const std::int64_t size = narrow_ascii(to, cell_units, width, (count - k) * width);
            return size >= 0 ? size : encode_cell_units(to, cell_units, width);
        };
        return block.add_texts(i, end, utf8_bytes_per_unit<std::uint32_t> * width, add);
    };
    return read_cells_held(count, rules, threads, read, text_fault, [] {}, [] {}, common);
}

}  // namespace columns
