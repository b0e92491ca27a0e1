// Reading Python objects as cells, with parse()'s rules for each.
#include "python_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "blank_text.hpp"
#include "buffer_access.hpp"
#include "cell_errors.hpp"
#include "module/outcome_object.hpp"
#include "module/py_ref.hpp"

namespace columns {
namespace {

using tumbol::PyRef;

// Where a cell's value goes.
struct Sink {
    ColumnStorage& storage;

    void put(std::int64_t index, CellValue cell) noexcept {
        put_cell(storage.values[index], storage.validity, index, cell);
    }
};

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

// The value of a str, read from its own code units as parse() reads it.
bool read_str(PyObject* text, std::int64_t index, const CellRules& rules,
              CellValue& cell) noexcept {
    if (PyUnicode_READY(text) < 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            cell =
                read_text(rules, std::span<const std::uint8_t>(PyUnicode_1BYTE_DATA(text), length));
            return true;
        case PyUnicode_2BYTE_KIND:
            cell = read_text(rules,
                             std::span<const std::uint16_t>(PyUnicode_2BYTE_DATA(text), length));
            break;
        default:
            cell = read_text(rules,
                             std::span<const std::uint32_t>(PyUnicode_4BYTE_DATA(text), length));
            break;
    }
    if (cell.surrogate) {
        raise_surrogate(text, index);
        return false;
    }
    return true;
}

// The value of one item, with parse()'s rules, then float(); false with an exception set.
bool read_item(PyObject* item, std::int64_t index, const CellRules& rules,
               CellValue& cell) noexcept {
    cell = {};
    if (item == nullptr || item == Py_None) {
        return true;
    }
    PyTypeObject* const type = Py_TYPE(item);
    if (type == &PyFloat_Type) {
        cell = {PyFloat_AS_DOUBLE(item), true};
        return true;
    }
    if (PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) {
        if (!read_str(item, index, rules, cell)) {
            return false;
        }
        return cell.present || !rules.raise_errors || is_blank_str(item) ||
               raise_no_number(index, item);
    }
    if (type == &PyLong_Type || type == &PyBool_Type) {
        const double value = PyLong_AsDouble(item);
        if (value == -1.0 && PyErr_Occurred() != nullptr) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Format(PyExc_OverflowError,
                             "int too large to convert to float (the cell at index %lld)",
                             static_cast<long long>(index));
            }
            return false;
        }
        cell = {value, true};
        return true;
    }
    if (PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS) ||
        PyType_IsSubtype(type, &PyFloat_Type)) {
        // parse() hands a subclass back as it is, and float() of it may run its own __float__.
        PyRef held = PyRef::borrow(item);
        PyRef number = PyRef::steal(PyNumber_Float(held.get()));
        if (!number) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Format(PyExc_OverflowError,
                             "int too large to convert to float (the cell at index %lld)",
                             static_cast<long long>(index));
            }
            return false;
        }
        cell = {PyFloat_AS_DOUBLE(number.get()), true};
        return true;
    }
    const PyNumberMethods* const number = type->tp_as_number;
    if (number != nullptr && number->nb_float != nullptr) {
        // A number of another kind (Decimal, Fraction, a NumPy scalar): float() of it.
        PyRef held = PyRef::borrow(item);
        PyRef value = PyRef::steal(PyNumber_Float(held.get()));
        if (!value) {
            name_the_cell(index);
            return false;
        }
        cell = {PyFloat_AS_DOUBLE(value.get()), true};
        return true;
    }
    return true;  // any other object holds no number
}

// Objects of a column lie anywhere in memory: asking for one a few items ahead hides much of
// the wait for each (a str's characters follow its header, on the same or the next line).
inline void prefetch_ahead(PyObject* const* items, std::int64_t i, std::int64_t count) noexcept {
    constexpr std::int64_t distance = 8;
    if (i + distance < count) {
        const char* object = reinterpret_cast<const char*>(items[i + distance]);
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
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

// The one loop over cells read with the interpreter lock held: `read(i, cell)` reads cell i,
// or gives false with an exception set. Signal handlers run every so many cells.
template <class Read>
ColumnStorage* read_cells_held(std::int64_t count, Read read) noexcept {
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    Sink sink{*storage};
    for (std::int64_t block = 0; block < count; block += signal_interval) {
        if (block > 0 && PyErr_CheckSignals() < 0) {
            release(storage);
            return nullptr;
        }
        const std::int64_t end = std::min(count, block + signal_interval);
        for (std::int64_t i = block; i < end; ++i) {
            CellValue cell;
            if (!read(i, cell)) {
                release(storage);
                return nullptr;
            }
            sink.put(i, cell);
        }
    }
    count_missing(*storage);
    return storage;
}

// Python objects: `items()` gives the current item array and `size()` its current length. An
// item's own __float__, or a signal handler, may change a list under the reader, so both are
// read afresh for every cell, and a list that shrinks below the cells still to read is
// refused.
template <class Items, class Size>
ColumnStorage* read_items(std::int64_t count, Items items, Size size,
                          const CellRules& rules) noexcept {
    return read_cells_held(count, [&](std::int64_t i, CellValue& cell) noexcept {
        const std::int64_t now = size();
        if (i >= now) {
            PyErr_SetString(PyExc_RuntimeError, "the list changed size during parse_column()");
            return false;
        }
        PyObject* const* const current = items();
        prefetch_ahead(current, i, now);
        return read_item(current[i], i, rules, cell);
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
    return read_cells_held(count, [&](std::int64_t i, CellValue& cell) noexcept {
        const std::uint32_t* cell_units = units + i * width;
        std::int64_t length = width;
        while (length > 0 && cell_units[length - 1] == 0) {
            --length;  // NumPy drops the padding, and so trailing NULs, from each item
        }
        const std::span text_units(cell_units, static_cast<std::size_t>(length));
        cell = read_text(rules, text_units);
        if (!cell.present && !cell.surrogate && rules.raise_errors && !is_blank(text_units)) {
            PyRef text =
                PyRef::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cell_units, length));
            return text && raise_no_number(i, text.get());
        }
        if (cell.surrogate) {
            PyRef text =
                PyRef::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cell_units, length));
            if (text) {
                raise_surrogate(text.get(), i);
            }
            return false;
        }
        return true;
    });
}

}  // namespace columns
