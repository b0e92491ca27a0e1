// The ParsedColumn type: the result of a conversion, readable as a buffer of float64 and
// exported through the Arrow C data and stream interfaces.
#include "parsed_column.hpp"

#include <cstdlib>

#include "module/py_ref.hpp"

namespace columns {

namespace {

using tumbol::PyRef;

// Python object that owns one ColumnStorage and shows it in two ways: as a writable
// one-dimensional buffer over the values, and as Arrow structures handed out in capsules.
// wrap_storage makes each instance and sets all three fields before returning it, so the functions
// below read storage without a null check. shape and stride are fields because a Py_buffer keeps
// pointers to them, so they must live as long as any view does; the view's reference to the object
// ensures that.
struct ParsedColumnObject {
    PyObject_HEAD ColumnStorage* storage;
    Py_ssize_t shape;
    Py_ssize_t stride;
};

// Gives up this object's claim on the storage, then frees the object. The type is read first
// because self is gone after tp_free, and it is decremented last because an instance of a heap
// type holds a reference to its type.
void parsed_column_dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    release(reinterpret_cast<ParsedColumnObject*>(self)->storage);
    type->tp_free(self);
    Py_DECREF(type);
}

}  // namespace

// tp_alloc is called directly, as the type refuses to be called from Python. It returns zeroed
// memory and takes the reference to the type that parsed_column_dealloc drops.
PyObject* wrap_storage(PyTypeObject* type, ColumnStorage* storage) noexcept {
    auto* self = reinterpret_cast<ParsedColumnObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        // Ownership passed in with the call, so the storage has to be released on this path too.
        release(storage);
        return nullptr;
    }
    self->storage = storage;
    self->shape = static_cast<Py_ssize_t>(storage->length);
    self->stride = sizeof(double);
    return reinterpret_cast<PyObject*>(self);
}

namespace {

ColumnStorage& storage_of(PyObject* self) noexcept {
    return *reinterpret_cast<ParsedColumnObject*>(self)->storage;
}

// Fills a view straight onto the values without copying, so writes through it change the column
// itself. Nothing is allocated per view, which is why the slots hold no release function.
int parsed_column_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    auto* column = reinterpret_cast<ParsedColumnObject*>(self);
    // This reference keeps the values, shape and stride alive until the consumer releases the
    // view.
    view->obj = Py_NewRef(self);
    view->buf = column->storage->values;
    // Length in bytes, not cells: 3 cells of 8 bytes give 24.
    view->len = column->shape * column->stride;
    view->readonly = 0;
    view->itemsize = sizeof(double);
    // A consumer that did not ask for a format, shape or strides must get null for it.
    view->format = (flags & PyBUF_FORMAT) != 0 ? const_cast<char*>("d") : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) != 0 ? &column->shape : nullptr;
    // PyBUF_STRIDES includes the PyBUF_ND bit, so the whole mask is compared; a test for non-zero
    // would also succeed for a request of shape alone.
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
    // A null release means either that the structure was never filled, as new_capsule leaves it,
    // or that a consumer moved its contents out. In both cases only the allocation made by
    // new_capsule is left to free.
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
    // Zeroed memory has a null release, so the destructor can run correctly even if the export
    // that should fill the structure never happens.
    structure = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (structure == nullptr) {
        PyErr_NoMemory();
        return {};
    }
    PyRef capsule = PyRef::steal(PyCapsule_New(structure, name, destructor));
    if (!capsule) {
        // Without a capsule no destructor will run, so the structure is freed here. The caller's
        // pointer then dangles and must not be used when the returned reference is empty.
        std::free(structure);
    }
    return capsule;
}

// Under METH_FASTCALL, nargs counts positional arguments only, and kwnames is null or a tuple of
// keyword names. One positional and one keyword argument therefore count as 2 and raise TypeError.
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
    // Both capsules exist before either structure is filled, so each early return from here on
    // lets the capsule destructors clean up.
    export_schema(*schema);
    if (!export_array(storage_of(self), -1, *array)) {
        return PyErr_NoMemory();
    }
    // PyTuple_Pack takes references of its own; the two PyRefs drop theirs on return, and free
    // everything if the tuple cannot be made.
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

// Derives each length from neighbouring offsets, so starts needs chunk_count + 1 entries. Starts
// of 0, 3, 5 give (3, 2).
PyObject* parsed_column_chunk_lengths(PyObject* self, void* /*closure*/) noexcept {
    const ColumnStorage& storage = storage_of(self);
    PyRef lengths = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(storage.chunk_count)));
    if (!lengths) {
        return nullptr;
    }
    for (std::int64_t chunk = 0; chunk < storage.chunk_count; ++chunk) {
        PyObject* length = PyLong_FromLongLong(storage.starts[chunk + 1] - storage.starts[chunk]);
        if (length == nullptr) {
            // Dropping the partly filled tuple is fine, since its deallocation skips slots that
            // are still null.
            return nullptr;
        }
        // Steals the reference to length, so it is not released here.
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

// Both functions take four parameters, which is what METH_FASTCALL | METH_KEYWORDS makes the
// interpreter pass; flags and signatures must change together.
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

// The null setters make both attributes read-only.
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

// Instances refer to no Python object but their type, so the type does not take part in garbage
// collection. Disallowing instantiation keeps Python code from making an object with null storage.
PyType_Spec parsed_column_spec = {
    "tumbol_columns.ParsedColumn",
    sizeof(ParsedColumnObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    parsed_column_slots,
};

}  // namespace

PyObject* new_parsed_column_type(PyObject* module) noexcept {
    return PyType_FromModuleAndSpec(module, &parsed_column_spec, nullptr);
}

}  // namespace columns
