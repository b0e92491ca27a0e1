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
#include "gathered_texts.hpp"
#include "module/outcome_object.hpp"
#include "module/py_ref.hpp"
#include "utf8_units.hpp"

namespace columns {
namespace {

using tumbol::PyRef;

// Raises the encoder's own UnicodeEncodeError for `text`, which holds a surrogate, with the
// index of its cell added to the reason.
void raise_surrogate(PyObject* text, std::int64_t index) noexcept {
    if (tumbol::raise_encode_error(text)) {
        PyErr_Format(PyExc_SystemError, "the text at index %lld should hold a surrogate",
                     static_cast<long long>(index));
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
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

// Adds the index of the cell whose conversion raised the exception that is set: an exception of
// a built-in type with a message of its own is raised again, of the same type, with the index
// in its message (the first as its cause); any other gets the index as a note.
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
    const bool plain = arguments && !PyType_HasFeature(error_type, Py_TPFLAGS_HEAPTYPE) &&
                       PyTuple_Check(arguments.get()) && PyTuple_GET_SIZE(arguments.get()) == 1 &&
                       PyUnicode_Check(PyTuple_GET_ITEM(arguments.get(), 0));
    if (plain) {
        PyRef raised = PyRef::steal(
            PyObject_CallFunction(type, "N",
                                  PyUnicode_FromFormat("%U (the cell at index %lld)",
                                                       PyTuple_GET_ITEM(arguments.get(), 0),
                                                       static_cast<long long>(index))));
        if (raised && Py_IS_TYPE(raised.get(), error_type)) {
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
    PyErr_Restore(owned_type.release(), error.release(), owned_traceback.release());
}

// The value of a str read by itself from its own code units, as parse() reads it; a str
// holding a surrogate has `surrogate` set. The str must be ready.
CellValue read_str(PyObject* text, const CellRules& rules) noexcept {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return read_text(rules,
                             std::span<const std::uint8_t>(PyUnicode_1BYTE_DATA(text), length));
        case PyUnicode_2BYTE_KIND:
            return read_text(rules,
                             std::span<const std::uint16_t>(PyUnicode_2BYTE_DATA(text), length));
        default:
            return read_text(rules,
                             std::span<const std::uint32_t>(PyUnicode_4BYTE_DATA(text), length));
    }
}

// The OverflowError of an int too large for a float, which is set, naming the cell.
void name_overflow(std::int64_t index) noexcept {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Format(PyExc_OverflowError,
                     "int too large to convert to float (the cell at index %lld)",
                     static_cast<long long>(index));
    }
}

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

// Objects of a column lie anywhere in memory: asking for one a few items ahead hides much of
// the wait for each (a str's characters follow its header, on the same or the next line).
inline void prefetch_ahead(PyObject* const* items, std::int64_t i, std::int64_t count) noexcept {
    constexpr std::int64_t distance = 24;
    if (i + distance < count) {
        const char* object = reinterpret_cast<const char*>(items[i + distance]);
#if defined(__x86_64__)
        // GCC drops __builtin_prefetch from this loop at -O2 and above.
        asm volatile("prefetcht0 %0\n\tprefetcht0 %1" : : "m"(*object), "m"(object[64]));
#else
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
#endif
    }
}

// A long column of Python cells is read with the interpreter lock held; every so many cells
// the signal handlers run, so that an interrupt stops it.
constexpr std::int64_t signal_interval = 1 << 14;

ColumnStorage* one_chunk_storage(std::int64_t length) noexcept {
    ColumnStorage* storage = new_storage(length, 1);
    if (storage == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    storage->starts[0] = 0;
    storage->starts[1] = length;
    return storage;
}

// A storage for `count` cells with the block its cells are gathered into; `read(block, i)`
// adds cell i to the block, or gives false with an exception set, and `text_fault` is the
// block's check of a text without a number. Signal handlers run every so many cells, once the
// cells before them are read; `resume()` runs after them, as they may change the cells.
template <class Read, class TextFault, class Resume>
ColumnStorage* read_cells_held(std::int64_t count, const CellRules& rules, Read read,
                               TextFault text_fault, Resume resume) noexcept {
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    TextBlock block(*storage, rules);
    if (!block.allocated()) {
        release(storage);
        PyErr_NoMemory();
        return nullptr;
    }
    for (std::int64_t part = 0; part < count; part += signal_interval) {
        if (part > 0) {
            if (!block.read(text_fault) || PyErr_CheckSignals() < 0) {
                release(storage);
                return nullptr;
            }
            resume();
        }
        const std::int64_t end = std::min(count, part + signal_interval);
        for (std::int64_t i = part; i < end; ++i) {
            if ((block.full() && !block.read(text_fault)) || !read(block, i)) {
                release(storage);
                return nullptr;
            }
        }
    }
    if (!block.read(text_fault)) {
        release(storage);
        return nullptr;
    }
    count_missing(*storage);
    return storage;
}

// Adds a text of at most `size` bytes to the block, reading the block first where they do not
// fit: `copy(to)` writes them and gives their count, or -1 for a text the block does not take.
// False where the text was not added: then `failed` tells whether the block's read failed,
// with an exception set, rather than the text being refused or too long for an empty block.
template <class Copy, class TextFault>
SLOPPY_ALWAYS_INLINE bool add_bytes(TextBlock& block, std::int64_t size, Copy copy,
                                    TextFault& text_fault, bool& failed) noexcept {
    char* to = block.room(size);
    if (to == nullptr) [[unlikely]] {
        if (!block.read(text_fault)) {
            failed = true;
            return false;
        }
        to = block.room(size);
        if (to == nullptr) {
            return false;
        }
    }
    const std::int64_t written = copy(to);
    if (written < 0) {
        return false;
    }
    block.add_text(written);
    return true;
}

// Adds the UTF-8 bytes of `text`, a ready str of `length` characters that is not ASCII, as
// add_bytes does: false where it holds a surrogate or is too long for an empty block.
template <class TextFault>
SLOPPY_NOINLINE bool add_utf8(TextBlock& block, PyObject* text, std::int64_t length,
                              TextFault& text_fault, bool& failed) noexcept {
    const void* const data = PyUnicode_DATA(text);
    const auto add = [&]<class Unit>(const Unit* units) noexcept {
        return add_bytes(
            block, utf8_bytes_per_unit<Unit> * length,
            [&](char* to) noexcept { return encode_utf8(to, units, length); }, text_fault, failed);
    };
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return add(static_cast<const std::uint8_t*>(data));
        case PyUnicode_2BYTE_KIND:
            return add(static_cast<const std::uint16_t*>(data));
        default:
            return add(static_cast<const std::uint32_t*>(data));
    }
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
ColumnStorage* read_items(std::int64_t count, Items items, Size size,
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
    auto read = [&](TextBlock& block, std::int64_t i) noexcept {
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
    return read_cells_held(count, rules, read, text_fault, [&] {
        current = items();
        now = size();
    });
}

}  // namespace

ColumnStorage* read_objects(PyObject* values, const CellRules& rules) noexcept {
    if (PyObject_CheckBuffer(values) != 0 && !PyList_Check(values) && !PyTuple_Check(values)) {
        Py_buffer view;
        if (PyObject_GetBuffer(values, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) {
            return nullptr;
        }
        ColumnStorage* storage = nullptr;
        if (view.format != nullptr && std::string_view(view.format) == "O" &&
            std::cmp_equal(view.itemsize, sizeof(PyObject*))) {
            // A NumPy object array: its items are PyObject pointers, and the exported buffer
            // cannot change size.
            const std::int64_t count = view.len / static_cast<Py_ssize_t>(sizeof(PyObject*));
            storage = read_items(
                count, [&] { return static_cast<PyObject* const*>(view.buf); },
                [count] { return count; }, rules);
        } else {
            PyErr_SetString(PyExc_TypeError, "expected a buffer of Python objects");
        }
        PyBuffer_Release(&view);
        return storage;
    }
    PyRef sequence =
        PyRef::steal(PySequence_Fast(values, "parse_column() expected a sequence or an iterable"));
    if (!sequence) {
        return nullptr;
    }
    PyObject* const list = sequence.get();
    return read_items(
        PySequence_Fast_GET_SIZE(list), [list] { return PySequence_Fast_ITEMS(list); },
        [list] { return static_cast<std::int64_t>(PySequence_Fast_GET_SIZE(list)); }, rules);
}

ColumnStorage* read_ucs4_cells(const std::uint32_t* units, std::int64_t count, std::int64_t width,
                               const CellRules& rules) noexcept {
    // NumPy drops the padding, and so trailing NULs, from each item.
    const auto text_of = [&](std::int64_t i) noexcept {
        const std::uint32_t* const cell_units = units + i * width;
        std::int64_t length = width;
        while (length > 0 && cell_units[length - 1] == 0) {
            --length;
        }
        return std::span(cell_units, static_cast<std::size_t>(length));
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
    auto read = [&](TextBlock& block, std::int64_t i) noexcept {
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
    return read_cells_held(count, rules, read, text_fault, [] {});
}

}  // namespace columns
