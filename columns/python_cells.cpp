// Reading Python objects as cells, with parse()'s rules for each.
#include "python_cells.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "module/py_ref.hpp"

namespace columns {
namespace {

using tumbol::PyRef;

// Where a cell's value goes.
struct Sink {
    ColumnStorage& storage;

    void put(std::int64_t index, CellValue cell) noexcept {
        storage.values[index] =
            cell.present ? cell.value : std::numeric_limits<double>::quiet_NaN();
        storage.validity[index >> 3] = static_cast<std::uint8_t>(
            storage.validity[index >> 3] | static_cast<unsigned>(cell.present) << (index & 7));
    }
};

// Raises the encoder's own UnicodeEncodeError for `text`, which holds a surrogate, with the
// index of its cell added to the reason.
void raise_surrogate(PyObject* text, std::int64_t index) noexcept {
    if (PyUnicode_AsUTF8AndSize(text, nullptr) != nullptr) {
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
        return read_str(item, index, rules, cell);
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

inline bool interrupted(std::int64_t i) noexcept {
    return (i & (signal_interval - 1)) == 0 && i > 0 && PyErr_CheckSignals() < 0;
}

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

// A NumPy object array, through the buffer protocol: its items are PyObject pointers.
ColumnStorage* read_object_buffer(const Py_buffer& view, const CellRules& rules) noexcept {
    const std::int64_t count = view.len / static_cast<Py_ssize_t>(sizeof(PyObject*));
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    Sink sink{*storage};
    auto* const items = static_cast<PyObject* const*>(view.buf);
    for (std::int64_t i = 0; i < count; ++i) {
        prefetch_ahead(items, i, count);
        CellValue cell;
        if (interrupted(i) || !read_item(items[i], i, rules, cell)) {
            release(storage);
            return nullptr;
        }
        sink.put(i, cell);
    }
    count_missing(*storage);
    return storage;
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
            storage = read_object_buffer(view, rules);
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
    const std::int64_t count = PySequence_Fast_GET_SIZE(sequence.get());
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    Sink sink{*storage};
    for (std::int64_t i = 0; i < count; ++i) {
        if (interrupted(i)) {
            release(storage);
            return nullptr;
        }
        // An item's own __float__, or a signal handler, may have changed a list under us: its
        // size and items are read afresh for every cell.
        const std::int64_t size = PySequence_Fast_GET_SIZE(sequence.get());
        if (i >= size) {
            PyErr_SetString(PyExc_RuntimeError, "the list changed size during parse_column()");
            release(storage);
            return nullptr;
        }
        prefetch_ahead(PySequence_Fast_ITEMS(sequence.get()), i, size);
        CellValue cell;
        if (!read_item(PySequence_Fast_GET_ITEM(sequence.get(), i), i, rules, cell)) {
            release(storage);
            return nullptr;
        }
        sink.put(i, cell);
    }
    count_missing(*storage);
    return storage;
}

ColumnStorage* read_ucs4_cells(const std::uint32_t* units, std::int64_t count, std::int64_t width,
                               const CellRules& rules) noexcept {
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    Sink sink{*storage};
    for (std::int64_t i = 0; i < count; ++i) {
        if (interrupted(i)) {
            release(storage);
            return nullptr;
        }
        const std::uint32_t* cell_units = units + i * width;
        std::int64_t length = width;
        while (length > 0 && cell_units[length - 1] == 0) {
            --length;  // NumPy drops the padding, and so trailing NULs, from each item
        }
        const CellValue cell =
            read_text(rules, std::span(cell_units, static_cast<std::size_t>(length)));
        if (cell.surrogate) {
            PyRef text =
                PyRef::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cell_units, length));
            if (text) {
                raise_surrogate(text.get(), i);
            }
            release(storage);
            return nullptr;
        }
        sink.put(i, cell);
    }
    count_missing(*storage);
    return storage;
}

}  // namespace columns
