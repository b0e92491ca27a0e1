// Module initialisation: claims the module for one interpreter, builds it once per process
// and hands the same object to every later initialisation.
#include "tumbol_module.hpp"

#include <atomic>
#include <cstdint>

#include "errors.hpp"
#include "free_threading.hpp"

namespace tumbol {
namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tumbol",
    "",  // an empty docstring rather than none
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Process-wide state. Every access happens under the interpreter lock; the owner id is
// still claimed atomically so that exactly one interpreter can ever own the module.
std::atomic<std::int64_t> owning_interpreter_id{-1};
PyObject* cached_module = nullptr;  // one reference, kept for the life of the process
PyObject* all_name = nullptr;       // interned "__all__"
PyObject* name_name = nullptr;      // interned "__name__"

// One record per function object, since the object points at its record for as long as it
// lives. A rebuild after a failed import writes the same contents again.
PyMethodDef parse_records[2];

Result<PyObject*> interned(PyObject*& slot, const char* text, Py_ssize_t size) noexcept {
    if (slot == nullptr) {
        PyObject* name = PyUnicode_FromStringAndSize(text, size);
        if (name == nullptr) {
            return Error::api_call_failed();
        }
        PyUnicode_InternInPlace(&name);
        slot = name;
    }
    return slot;
}

Result<PyRef> make_function(PyObject* module, PyMethodDef& record) noexcept {
    record = parse_method;
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) {
        return Error::fetch();
    }
    PyRef function = PyRef::steal(PyCMethod_New(&record, module, module_name.get(), nullptr));
    if (!function) {
        return Error::fetch();
    }
    return function;
}

// Appends `name` to the module's __all__ (creating the list if there is none), then sets
// the attribute.
Status export_attribute(PyObject* module, PyObject* name, PyObject* value) noexcept {
    Result<PyObject*> all_key = interned(all_name, "__all__", 7);
    if (!all_key.ok()) {
        return std::move(all_key.error());
    }
    PyRef all = PyRef::steal(PyObject_GetAttr(module, all_key.value()));
    if (!all) {
        Error error = Error::fetch();
        if (!error.matches(PyExc_AttributeError)) {
            return error;
        }
        all = PyRef::steal(PyList_New(0));
        if (!all) {
            return Error::api_call_failed();
        }
        if (PyObject_SetAttr(module, all_key.value(), all.get()) < 0) {
            return Error::fetch();
        }
    }
    if (!PyList_Check(all.get())) {
        return Error::raised(PyExc_TypeError, PyRef::steal(PyUnicode_FromFormat(
                                                  "'%.200s' object cannot be converted to a list",
                                                  Py_TYPE(all.get())->tp_name)));
    }
    if (PyList_Append(all.get(), name) < 0) {
        Error error = Error::fetch();
        PyRef rendered = error.render();
        PyRef text = rendered ? PyRef::steal(PyUnicode_FromFormat(
                                    "could not append __name__ to __all__: %U", rendered.get()))
                              : PyRef();
        if (!text) {
            PyErr_Clear();
        }
        return Error::internal({"could not append __name__ to __all__", std::move(text),
                                std::source_location::current()});
    }
    if (PyObject_SetAttr(module, name, value) < 0) {
        return Error::fetch();
    }
    return Done{};
}

Status register_function(PyObject* module, PyObject* function) noexcept {
    Result<PyObject*> name_key = interned(name_name, "__name__", 8);
    if (!name_key.ok()) {
        return std::move(name_key.error());
    }
    PyRef name = PyRef::steal(PyObject_GetAttr(function, name_key.value()));
    if (!name) {
        return Error::fetch();
    }
    if (!PyUnicode_Check(name.get())) {
        return Error::raised(PyExc_TypeError, PyRef::steal(PyUnicode_FromFormat(
                                                  "'%.200s' object cannot be converted to a string",
                                                  Py_TYPE(name.get())->tp_name)));
    }
    return export_attribute(module, name.get(), function);
}

Status build_module(PyObject* module) noexcept {
    Result<PyRef> parse_function = make_function(module, parse_records[0]);
    if (!parse_function.ok()) {
        return std::move(parse_function.error());
    }
    if (Status done = register_function(module, parse_function.value().get()); !done.ok()) {
        return done;
    }
    PyRef sloppy_number = PyRef::steal(PyModule_New("sloppy_number"));
    if (!sloppy_number) {
        return Error::fetch();
    }
    Result<PyRef> inner_parse = make_function(sloppy_number.get(), parse_records[1]);
    if (!inner_parse.ok()) {
        return std::move(inner_parse.error());
    }
    if (Status done = register_function(sloppy_number.get(), inner_parse.value().get());
        !done.ok()) {
        return done;
    }
    PyRef attribute = PyRef::steal(PyUnicode_FromStringAndSize("sloppy_number", 13));
    if (!attribute) {
        return Error::api_call_failed();
    }
    return export_attribute(module, attribute.get(), sloppy_number.get());
}

PyObject* initialise() noexcept {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) {
        return Error::fetch().restore();
    }
    std::int64_t owner = -1;
    if (!owning_interpreter_id.compare_exchange_strong(owner, id) && owner != id) {
        PyErr_SetString(PyExc_ImportError,
                        "tumbol does not support subinterpreters: it is already in use by "
                        "another interpreter of this process");
        return nullptr;
    }
    if (cached_module != nullptr) {
        return Py_NewRef(cached_module);
    }
    PyRef module = PyRef::steal(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    if (!module) {
        return Error::fetch().restore();
    }
    if (Status built = build_module(module.get()); !built.ok()) {
        return std::move(built.error()).restore();
    }
    if (cached_module == nullptr) {
        cached_module = module.release();
    }
    return Py_NewRef(cached_module);
}

}  // namespace
}  // namespace tumbol

PyMODINIT_FUNC PyInit_tumbol(void) {
    if (tumbol::refuse_free_threading("tumbol")) {
        return nullptr;
    }
    return tumbol::initialise();
}
