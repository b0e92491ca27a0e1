// tumbol_columns._native: whole columns converted in C++, and the ParsedColumn type that holds
// the result and exports it through the Arrow C data and stream interfaces.
#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "arrow_column.hpp"
#include "column_storage.hpp"
#include "module/py_ref.hpp"
#include "parallel.hpp"
#include "python_cells.hpp"
#include "single_value.hpp"

namespace columns {
namespace {

using tumbol::PyRef;

// ---------------------------------------------------------------------------------------------
// ParsedColumn

struct ParsedColumnObject {
    PyObject_HEAD ColumnStorage* storage;
    Py_ssize_t shape;
    Py_ssize_t stride;
};

PyTypeObject* parsed_column_type(PyObject* module) noexcept;

void parsed_column_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    release(reinterpret_cast<ParsedColumnObject*>(self)->storage);
    type->tp_free(self);
    Py_DECREF(type);
}

// Takes over `storage`; null with an exception set when the object cannot be made.
PyObject* wrap_storage(PyObject* module, ColumnStorage* storage) noexcept {
    PyTypeObject* type = parsed_column_type(module);
    auto* self = reinterpret_cast<ParsedColumnObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        release(storage);
        return nullptr;
    }
    self->storage = storage;
    self->shape = static_cast<Py_ssize_t>(storage->length);
    self->stride = sizeof(double);
    return reinterpret_cast<PyObject*>(self);
}

ColumnStorage& storage_of(PyObject* self) noexcept {
    return *reinterpret_cast<ParsedColumnObject*>(self)->storage;
}

int parsed_column_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    auto* column = reinterpret_cast<ParsedColumnObject*>(self);
    view->obj = Py_NewRef(self);
    view->buf = column->storage->values;
    view->len = column->shape * column->stride;
    view->readonly = 0;
    view->itemsize = sizeof(double);
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("d") : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) != 0 ? &column->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &column->stride : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

Py_ssize_t parsed_column_length(PyObject* self) noexcept {
    return static_cast<Py_ssize_t>(storage_of(self).length);
}

// Capsules owning exported structures: a destructor releases what no consumer took over.
void schema_capsule_free(PyObject* capsule) noexcept {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
    if (schema != nullptr && schema->release != nullptr) {
        schema->release(schema);
    }
    std::free(schema);
}

void array_capsule_free(PyObject* capsule) noexcept {
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, "arrow_array"));
    if (array != nullptr && array->release != nullptr) {
        array->release(array);
    }
    std::free(array);
}

void stream_capsule_free(PyObject* capsule) noexcept {
    auto* stream =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (stream != nullptr && stream->release != nullptr) {
        stream->release(stream);
    }
    std::free(stream);
}

// A capsule around a released structure of type T, which the caller then fills.
template <class T>
PyRef new_capsule(const char* name, PyCapsule_Destructor destructor, T*& structure) noexcept {
    structure = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (structure == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    PyRef capsule = PyRef::steal(PyCapsule_New(structure, name, destructor));
    if (!capsule) {
        std::free(structure);
    }
    return capsule;
}

bool no_requested_schema(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         const char* name) noexcept {
    // requested_schema is accepted and, as the interface allows, answered with float64 always.
    const Py_ssize_t given = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
    if (given > 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", name, given);
        return false;
    }
    (void)args;
    return true;
}

PyObject* parsed_column_arrow_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) noexcept {
    if (!no_requested_schema(args, nargs, kwnames, "__arrow_c_array__")) {
        return nullptr;
    }
    ArrowSchema* schema = nullptr;
    PyRef schema_capsule = new_capsule("arrow_schema", schema_capsule_free, schema);
    if (!schema_capsule) {
        return nullptr;
    }
    ArrowArray* array = nullptr;
    PyRef array_capsule = new_capsule("arrow_array", array_capsule_free, array);
    if (!array_capsule) {
        return nullptr;
    }
    export_schema(*schema);
    if (!export_array(storage_of(self), -1, *array)) {
        return PyErr_NoMemory();
    }
    return PyTuple_Pack(2, schema_capsule.get(), array_capsule.get());
}

PyObject* parsed_column_arrow_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) noexcept {
    if (!no_requested_schema(args, nargs, kwnames, "__arrow_c_stream__")) {
        return nullptr;
    }
    ArrowArrayStream* stream = nullptr;
    PyRef capsule = new_capsule("arrow_array_stream", stream_capsule_free, stream);
    if (!capsule) {
        return nullptr;
    }
    if (!export_stream(storage_of(self), *stream)) {
        return PyErr_NoMemory();
    }
    return capsule.release();
}

PyObject* parsed_column_null_count(PyObject* self, void* /*closure*/) noexcept {
    return PyLong_FromLongLong(storage_of(self).missing);
}

PyObject* parsed_column_chunk_lengths(PyObject* self, void* /*closure*/) noexcept {
    const ColumnStorage& storage = storage_of(self);
    PyRef lengths = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(storage.chunk_count)));
    if (!lengths) {
        return nullptr;
    }
    for (std::int64_t chunk = 0; chunk < storage.chunk_count; ++chunk) {
        PyObject* length = PyLong_FromLongLong(storage.starts[chunk + 1] - storage.starts[chunk]);
        if (length == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(lengths.get(), static_cast<Py_ssize_t>(chunk), length);
    }
    return lengths.release();
}

PyObject* parsed_column_repr(PyObject* self) noexcept {
    const ColumnStorage& storage = storage_of(self);
    return PyUnicode_FromFormat("<ParsedColumn: %lld float64 cells, %lld missing, %lld chunks>",
                                static_cast<long long>(storage.length),
                                static_cast<long long>(storage.missing),
                                static_cast<long long>(storage.chunk_count));
}

PyMethodDef parsed_column_methods[] = {
    {"__arrow_c_array__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parsed_column_arrow_array)),
     METH_FASTCALL | METH_KEYWORDS,
     "Exports the whole column as one float64 array (schema and array capsules)."},
    {"__arrow_c_stream__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parsed_column_arrow_stream)),
     METH_FASTCALL | METH_KEYWORDS,
     "Exports the column as a stream of float64 arrays, one per input chunk."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef parsed_column_getset[] = {
    {"null_count", parsed_column_null_count, nullptr, "The number of missing cells.", nullptr},
    {"chunk_lengths", parsed_column_chunk_lengths, nullptr, "The length of each chunk, in order.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot parsed_column_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(parsed_column_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(parsed_column_repr)},
    {Py_tp_methods, parsed_column_methods},
    {Py_tp_getset, parsed_column_getset},
    {Py_bf_getbuffer, reinterpret_cast<void*>(parsed_column_getbuffer)},
    {Py_sq_length, reinterpret_cast<void*>(parsed_column_length)},
    {Py_tp_doc, const_cast<char*>("A float64 column made by parse_column(): NaN where a cell is "
                                  "missing, also marked missing in its Arrow exports.")},
    {0, nullptr},
};

PyType_Spec parsed_column_spec = {
    "tumbol_columns.ParsedColumn",
    sizeof(ParsedColumnObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    parsed_column_slots,
};

struct ModuleState {
    PyObject* parsed_column;
};

PyTypeObject* parsed_column_type(PyObject* module) noexcept {
    return reinterpret_cast<PyTypeObject*>(
        static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column);
}

// ---------------------------------------------------------------------------------------------
// Imported Arrow structures, each released exactly once, by its owner's destructor.

// Calls `structure`'s release callback. A producer's callback may run Python code, which must
// not see the exception that an error path has already set: that is put aside meanwhile.
template <class T>
void release_imported(T& structure) noexcept {
    if (structure.release == nullptr) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    structure.release(&structure);
    PyErr_Restore(type, value, traceback);
}

struct OwnedSchema {
    ArrowSchema schema{};
    OwnedSchema() noexcept = default;
    OwnedSchema(const OwnedSchema&) = delete;
    OwnedSchema& operator=(const OwnedSchema&) = delete;
    ~OwnedSchema() { release_imported(schema); }
};

struct OwnedStream {
    ArrowArrayStream stream{};
    OwnedStream() noexcept = default;
    OwnedStream(const OwnedStream&) = delete;
    OwnedStream& operator=(const OwnedStream&) = delete;
    ~OwnedStream() { release_imported(stream); }
};

// The interpreter lock released for a native conversion, and a checkpoint that takes it back
// for a moment to run the signal handlers: when one raises, the conversion stops with that
// exception set.
class UnlockedSection {
public:
    UnlockedSection() noexcept : saved_(PyEval_SaveThread()) {}
    UnlockedSection(const UnlockedSection&) = delete;
    UnlockedSection& operator=(const UnlockedSection&) = delete;
    ~UnlockedSection() { end(); }

    void end() noexcept {
        if (saved_ != nullptr) {
            PyEval_RestoreThread(saved_);
            saved_ = nullptr;
        }
    }

    Checkpoint checkpoint() noexcept { return {check_signals, this}; }

private:
    static bool check_signals(void* context) noexcept {
        auto& section = *static_cast<UnlockedSection*>(context);
        PyEval_RestoreThread(section.saved_);
        const bool proceed = PyErr_CheckSignals() == 0;
        section.saved_ = PyEval_SaveThread();
        return proceed;
    }

    PyThreadState* saved_;
};

// The arrays of a column, and what reading them needs.
class OwnedChunks {
public:
    OwnedChunks() noexcept = default;
    OwnedChunks(const OwnedChunks&) = delete;
    OwnedChunks& operator=(const OwnedChunks&) = delete;
    ~OwnedChunks() {
        for (std::int64_t i = 0; i < count_; ++i) {
            release_imported(arrays_[i]);
        }
        std::free(arrays_);
        delete[] readers_;
        delete[] entries_;
    }

    // A slot for one more array, released (release null); null when memory runs out.
    ArrowArray* add() noexcept {
        if (count_ == capacity_) {
            const std::int64_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
            void* grown =
                std::realloc(arrays_, static_cast<std::size_t>(capacity) * sizeof(ArrowArray));
            if (grown == nullptr) {
                return nullptr;
            }
            arrays_ = static_cast<ArrowArray*>(grown);
            capacity_ = capacity;
        }
        ArrowArray* slot = &arrays_[count_++];
        std::memset(slot, 0, sizeof *slot);
        return slot;
    }

    void drop_last() noexcept { --count_; }  // the last slot, left released

    // Checks every array and converts the column; null with an exception set on failure.
    ColumnStorage* convert(const ColumnType& type, const CellRules& rules,
                           unsigned threads) noexcept {
        readers_ = new (std::nothrow) ChunkReader[static_cast<std::size_t>(count_ + 1)];
        entries_ = new (std::nothrow) DictionaryValues[static_cast<std::size_t>(count_ + 1)];
        if (readers_ == nullptr || entries_ == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        std::int64_t total = 0;
        for (std::int64_t i = 0; i < count_; ++i) {
            const Status status = check_array(arrays_[i], type, readers_[i], entries_[i]);
            if (!status.ok()) {
                raise(status);
                return nullptr;
            }
            if (readers_[i].length > PY_SSIZE_T_MAX / 16 - total) {
                PyErr_SetString(PyExc_ValueError, "malformed Arrow column: too many cells in all");
                return nullptr;
            }
            total += readers_[i].length;
        }
        ColumnStorage* storage = new_storage(total, count_);
        if (storage == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
        for (std::int64_t i = 0; i < count_; ++i) {
            storage->starts[i + 1] = storage->starts[i] + readers_[i].length;
        }
        // Every conversion runs with the interpreter lock released; between slices of a long
        // one the lock is taken back to look for signals, so that an interrupt stops it.
        UnlockedSection unlocked;
        Status status;
        for (std::int64_t i = 0; i < count_ && status.ok(); ++i) {
            if (type.dictionary) {
                status = convert_dictionary(entries_[i], rules, threads, unlocked.checkpoint());
            }
        }
        ColumnFault fault;
        if (status.ok()) {
            convert_column(readers_, storage->starts, count_, rules, threads, storage->values,
                           storage->validity, fault, unlocked.checkpoint());
            count_missing(*storage);
        }
        unlocked.end();
        if (!status.ok() || fault.stopped || fault.chunk >= 0) {
            release(storage);
            if (fault.chunk >= 0) {
                status = fault_status(fault.fault, fault.chunk);
            }
            if (status.problem != Status::Problem::stopped && !fault.stopped) {
                raise(status);
            }
            return nullptr;
        }
        return storage;
    }

    static void raise(const Status& status) noexcept {
        switch (status.problem) {
            case Status::Problem::type:
                PyErr_SetString(PyExc_TypeError, status.message);
                break;
            case Status::Problem::memory:
                PyErr_SetString(PyExc_MemoryError, status.message);
                break;
            default:
                PyErr_SetString(PyExc_ValueError, status.message);
                break;
        }
    }

private:
    ArrowArray* arrays_ = nullptr;
    std::int64_t count_ = 0;
    std::int64_t capacity_ = 0;
    ChunkReader* readers_ = nullptr;
    DictionaryValues* entries_ = nullptr;
};

// Moves the structure out of a capsule of the PyCapsule interface, marking the capsule's copy
// released so that its destructor leaves it alone.
template <class T>
bool take_from_capsule(PyObject* capsule, const char* name, T& out) noexcept {
    if (PyCapsule_IsValid(capsule, name) == 0) {
        PyErr_Format(PyExc_ValueError,
                     "expected a PyCapsule named '%s' from the Arrow producer, got %R", name,
                     capsule);
        return false;
    }
    auto* structure = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
    if (structure == nullptr) {
        return false;
    }
    if (structure->release == nullptr) {
        PyErr_Format(PyExc_ValueError, "the %s capsule holds a released structure", name);
        return false;
    }
    std::memcpy(&out, structure, sizeof(T));
    structure->release = nullptr;
    return true;
}

bool read_threads(PyObject* argument, unsigned& threads) noexcept {
    const long long value = PyLong_AsLongLong(argument);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return false;
    }
    threads = value < 0 ? 0U : value > 256 ? 256U : static_cast<unsigned>(value);
    return true;
}

// parse_arrow_array(schema_capsule, array_capsule, threads, rules, /)
PyObject* parse_arrow_array(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 4) {
        PyErr_SetString(PyExc_TypeError, "parse_arrow_array() takes 4 arguments");
        return nullptr;
    }
    // Each structure taken over is released by its owner, whatever fails next.
    OwnedSchema schema;
    OwnedChunks chunks;
    ArrowArray* array = chunks.add();
    if (array == nullptr) {
        return PyErr_NoMemory();
    }
    if (!take_from_capsule(args[0], "arrow_schema", schema.schema) ||
        !take_from_capsule(args[1], "arrow_array", *array)) {
        return nullptr;  // a capsule not taken over still releases its own structure
    }
    unsigned threads = 0;
    CellRules rules;
    if (!read_threads(args[2], threads) || !rules_from_code(args[3], rules)) {
        return nullptr;
    }
    ColumnType type;
    const Status status = read_schema(schema.schema, type);
    if (!status.ok()) {
        OwnedChunks::raise(status);
        return nullptr;
    }
    ColumnStorage* storage = chunks.convert(type, rules, threads);
    return storage == nullptr ? nullptr : wrap_storage(module, storage);
}

bool stream_failed(ArrowArrayStream& stream, int code, const char* what) noexcept {
    const char* message =
        stream.get_last_error == nullptr ? nullptr : stream.get_last_error(&stream);
    PyErr_Format(PyExc_ValueError, "the Arrow stream failed to give its %s (error %d%s%.200s)",
                 what, code, message == nullptr ? "" : ": ", message == nullptr ? "" : message);
    return false;
}

// parse_arrow_stream(stream_capsule, threads, rules, /)
PyObject* parse_arrow_stream(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "parse_arrow_stream() takes 3 arguments");
        return nullptr;
    }
    OwnedStream stream;
    if (!take_from_capsule(args[0], "arrow_array_stream", stream.stream)) {
        return nullptr;
    }
    unsigned threads = 0;
    CellRules rules;
    if (!read_threads(args[1], threads) || !rules_from_code(args[2], rules)) {
        return nullptr;
    }
    ArrowArrayStream& source = stream.stream;
    if (source.get_schema == nullptr || source.get_next == nullptr) {
        PyErr_SetString(PyExc_ValueError, "malformed Arrow stream: a callback is missing");
        return nullptr;
    }
    OwnedSchema schema;
    const int code = source.get_schema(&source, &schema.schema);
    if (code != 0) {
        stream_failed(source, code, "schema");
        return nullptr;
    }
    ColumnType type;
    const Status status = read_schema(schema.schema, type);
    if (!status.ok()) {
        OwnedChunks::raise(status);
        return nullptr;
    }
    OwnedChunks chunks;
    for (;;) {
        ArrowArray* array = chunks.add();
        if (array == nullptr) {
            return PyErr_NoMemory();
        }
        const int next = source.get_next(&source, array);
        if (next != 0) {
            chunks.drop_last();  // a failed call leaves nothing to release
            stream_failed(source, next, "next array");
            return nullptr;
        }
        if (array->release == nullptr) {
            chunks.drop_last();  // the end of the stream
            break;
        }
    }
    ColumnStorage* storage = chunks.convert(type, rules, threads);
    return storage == nullptr ? nullptr : wrap_storage(module, storage);
}

// parse_objects(values, rules, /): a list, a tuple, any iterable, or a buffer of Python
// objects.
PyObject* parse_objects(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "parse_objects() takes 2 arguments");
        return nullptr;
    }
    CellRules rules;
    if (!rules_from_code(args[1], rules)) {
        return nullptr;
    }
    ColumnStorage* storage = read_objects(args[0], rules);
    return storage == nullptr ? nullptr : wrap_storage(module, storage);
}

// parse_value(value, rules, /): one value, with parse()'s result types.
PyObject* parse_value(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "parse_value() takes 2 arguments");
        return nullptr;
    }
    CellRules rules;
    if (!rules_from_code(args[1], rules)) {
        return nullptr;
    }
    return parse_single_value(args[0], rules);
}

// parse_ucs4(buffer, width, rules, /): a C-contiguous buffer of UCS-4 code units, `width` a
// cell.
PyObject* parse_ucs4(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "parse_ucs4() takes 3 arguments");
        return nullptr;
    }
    const Py_ssize_t width = PyLong_AsSsize_t(args[1]);
    if (width == -1 && PyErr_Occurred() != nullptr) {
        return nullptr;
    }
    CellRules rules;
    if (!rules_from_code(args[2], rules)) {
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(args[0], &view, PyBUF_C_CONTIGUOUS) < 0) {
        return nullptr;
    }
    ColumnStorage* storage = nullptr;
    if (width <= 0 || view.len % (width * 4) != 0) {
        PyErr_SetString(PyExc_ValueError, "the buffer does not hold whole cells of that width");
    } else {
        storage = read_ucs4_cells(static_cast<const std::uint32_t*>(view.buf),
                                  view.len / (width * 4), width, rules);
    }
    PyBuffer_Release(&view);
    return storage == nullptr ? nullptr : wrap_storage(module, storage);
}

// available_cores(): what threads=None divides a large column among.
PyObject* py_available_cores(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return PyLong_FromUnsignedLong(available_cores());
}

// live_columns(): the results and exports alive in the process, for the leak tests.
PyObject* py_live_columns(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return PyLong_FromLongLong(live_storages());
}

PyMethodDef module_methods[] = {
    {"parse_arrow_array",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_arrow_array)), METH_FASTCALL,
     "parse_arrow_array(schema_capsule, array_capsule, threads, rules, /)"},
    {"parse_arrow_stream",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_arrow_stream)), METH_FASTCALL,
     "parse_arrow_stream(stream_capsule, threads, rules, /)"},
    {"parse_objects", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_objects)),
     METH_FASTCALL, "parse_objects(values, rules, /)"},
    {"parse_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_value)),
     METH_FASTCALL, "parse_value(value, rules, /)"},
    {"parse_ucs4", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_ucs4)),
     METH_FASTCALL, "parse_ucs4(buffer, width, rules, /)"},
    {"available_cores", py_available_cores, METH_NOARGS, "available_cores()"},
    {"live_columns", py_live_columns, METH_NOARGS, "live_columns()"},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) noexcept {
    PyObject* type = PyType_FromModuleAndSpec(module, &parsed_column_spec, nullptr);
    if (type == nullptr) {
        return -1;
    }
    static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column = type;
    return PyModule_AddObjectRef(module, "ParsedColumn", type);
}

int module_traverse(PyObject* module, visitproc visit, void* arg) noexcept {
    Py_VISIT(static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column);
    return 0;
}

int module_clear(PyObject* module) noexcept {
    Py_CLEAR(static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column);
    return 0;
}

void module_free(void* module) noexcept { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tumbol_columns._native",
    "Whole columns converted in C++; use the tumbol_columns package, not this module.",
    sizeof(ModuleState),
    module_methods,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace
}  // namespace columns

// The interpreter finds the init function of tumbol_columns._native by this name.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
PyMODINIT_FUNC PyInit__native() { return PyModuleDef_Init(&columns::module_def); }
