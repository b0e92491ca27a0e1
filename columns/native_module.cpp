// tumbol_columns._native: the entry points of whole-column conversion, each binding its
// arguments and handing the work to the unit that does it.
#include <Python.h>

#include "arguments.hpp"
#include "arrow_import.hpp"
#include "column_storage.hpp"
#include "held_buffer.hpp"
#include "module/free_threading.hpp"
#include "module/py_ref.hpp"
#include "numpy_strings.hpp"
#include "parallel.hpp"
#include "parsed_column.hpp"
#include "python_cells.hpp"
#include "single_value.hpp"

namespace columns {
namespace {

struct ModuleState {
    PyObject* parsed_column;
};

PyTypeObject* parsed_column_type(PyObject* module) noexcept {
    return reinterpret_cast<PyTypeObject*>(
        static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column);
}

// The threads and the rules of a column, from the two arguments at `at`.
bool read_cell_options(PyObject* const* at, unsigned& threads, CellRules& rules) noexcept {
    return read_threads(at[0], threads) && read_rules(at[1], rules);
}

// A storage read as a ParsedColumn, or null where none was (with an exception set).
PyObject* column_of(PyObject* module, ColumnStorage* storage) noexcept {
    return storage == nullptr ? nullptr : wrap_storage(parsed_column_type(module), storage);
}

// The column of an import whose structures were taken over, under the threads and rules
// arguments at `options`: read after the take, so that what was taken is released whatever
// fails next.
PyObject* convert_import(PyObject* module, ArrowImport& import, PyObject* const* options) noexcept {
    unsigned threads = 0;
    CellRules rules;
    if (!read_cell_options(options, threads, rules)) {
        return nullptr;
    }
    return column_of(module, import.convert(threads, rules));
}

// parse_arrow_array(schema_capsule, array_capsule, threads, rules, /)
PyObject* parse_arrow_array(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    ArrowImport import;
    if (!expect_arguments("parse_arrow_array", nargs, 4) || !import.take_array(args[0], args[1])) {
        return nullptr;
    }
    return convert_import(module, import, args + 2);
}

// parse_arrow_stream(stream_capsule, threads, rules, /)
PyObject* parse_arrow_stream(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    ArrowImport import;
    if (!expect_arguments("parse_arrow_stream", nargs, 3) || !import.take_stream(args[0])) {
        return nullptr;
    }
    return convert_import(module, import, args + 1);
}

// An entry point over a column of Python cells with `count` arguments, the threads and the
// rules the last two: `read(threads, rules)` reads it.
template <class Read>
PyObject* cells_entry(PyObject* module, const char* name, PyObject* const* args, Py_ssize_t nargs,
                      Py_ssize_t count, Read read) noexcept {
    unsigned threads = 0;
    CellRules rules;
    if (!expect_arguments(name, nargs, count) ||
        !read_cell_options(args + count - 2, threads, rules)) {
        return nullptr;
    }
    return column_of(module, read(threads, rules));
}

// parse_objects(values, threads, rules, /): a list, a tuple, any iterable, or a buffer of
// Python objects.
PyObject* parse_objects(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return cells_entry(module, "parse_objects", args, nargs, 3,
                       [&](unsigned threads, const CellRules& rules) noexcept {
                           return read_objects(args[0], threads, rules);
                       });
}

// parse_numpy_strings(array, api, threads, rules, /): a one-dimensional NumPy array of
// StringDType, `api` NumPy's C API capsule.
PyObject* parse_numpy_strings(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return cells_entry(module, "parse_numpy_strings", args, nargs, 4,
                       [&](unsigned threads, const CellRules& rules) noexcept {
                           return read_numpy_strings(args[0], args[1], threads, rules);
                       });
}

// parse_value(value, rules, /): one value, with parse()'s result types.
PyObject* parse_value(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    CellRules rules;
    if (!expect_arguments("parse_value", nargs, 2) || !read_rules(args[1], rules)) {
        return nullptr;
    }
    return parse_single_value(args[0], rules);
}

// parse_ucs4(buffer, width, threads, rules, /): a C-contiguous buffer of UCS-4 code units,
// `width` a cell.
PyObject* parse_ucs4(PyObject* module, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return cells_entry(module, "parse_ucs4", args, nargs, 4,
                       [&](unsigned threads, const CellRules& rules) noexcept -> ColumnStorage* {
                           const Py_ssize_t width = PyLong_AsSsize_t(args[1]);
                           if (width == -1 && PyErr_Occurred() != nullptr) {
                               return nullptr;
                           }
                           HeldBuffer buffer;
                           if (!buffer.take(args[0], PyBUF_C_CONTIGUOUS)) {
                               return nullptr;
                           }
                           const Py_buffer& view = buffer.view();
                           if (width <= 0 || view.len % (width * 4) != 0) {
                               PyErr_SetString(
                                   PyExc_ValueError,
                                   "the buffer does not hold whole cells of that width");
                               return nullptr;
                           }
                           return read_ucs4_cells(static_cast<const std::uint32_t*>(view.buf),
                                                  view.len / (width * 4), width, threads, rules);
                       });
}

// available_cores(): what threads=None divides a large column among.
PyObject* py_available_cores(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    return PyLong_FromUnsignedLong(available_cores());
}

// cgroup_cores(root, membership): the cores the cgroup CPU quota under `root` allows, 0 for
// none, for testing the quota reader on files of one's own.
PyObject* py_cgroup_cores(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (!expect_arguments("cgroup_cores", nargs, 2)) {
        return nullptr;
    }
    const char* const root = PyUnicode_AsUTF8(args[0]);
    const char* const membership = root == nullptr ? nullptr : PyUnicode_AsUTF8(args[1]);
    if (membership == nullptr) {
        return nullptr;
    }
    return PyLong_FromUnsignedLong(cgroup_cores(root, membership));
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
    {"rules_code", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rules_code)),
     METH_FASTCALL, "rules_code(decimal, scale, sign, exponent, strict, errors, /)"},
    {"parse_objects", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_objects)),
     METH_FASTCALL, "parse_objects(values, threads, rules, /)"},
    {"parse_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_value)),
     METH_FASTCALL, "parse_value(value, rules, /)"},
    {"parse_numpy_strings",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_numpy_strings)),
     METH_FASTCALL, "parse_numpy_strings(array, api, threads, rules, /)"},
    {"parse_ucs4", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_ucs4)),
     METH_FASTCALL, "parse_ucs4(buffer, width, threads, rules, /)"},
    {"available_cores", py_available_cores, METH_NOARGS, "available_cores()"},
    {"cgroup_cores", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_cgroup_cores)),
     METH_FASTCALL, "cgroup_cores(root, membership, /)"},
    {"live_columns", py_live_columns, METH_NOARGS, "live_columns()"},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) noexcept {
    PyObject* type = new_parsed_column_type(module);
    if (type == nullptr) {
        return -1;
    }
    static_cast<ModuleState*>(PyModule_GetState(module))->parsed_column = type;
    tumbol::PyRef decimals = tumbol::PyRef::steal(decimal_names_tuple());
    tumbol::PyRef scales = tumbol::PyRef::steal(scale_names_tuple());
    tumbol::PyRef errors = tumbol::PyRef::steal(error_names_tuple());
    tumbol::PyRef digits = tumbol::PyRef::steal(digits_names_tuple());
    if (!decimals || !scales || !errors || !digits) {
        return -1;
    }
    if (PyModule_AddObjectRef(module, "ParsedColumn", type) < 0 ||
        PyModule_AddObjectRef(module, "DECIMALS", decimals.get()) < 0 ||
        PyModule_AddObjectRef(module, "ERRORS", errors.get()) < 0 ||
        PyModule_AddObjectRef(module, "DIGITS", digits.get()) < 0) {
        return -1;
    }
    return PyModule_AddObjectRef(module, "SCALES", scales.get());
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
PyMODINIT_FUNC PyInit__native() {
    if (tumbol::refuse_free_threading("tumbol_columns")) {
        return nullptr;
    }
    return PyModuleDef_Init(&columns::module_def);
}
