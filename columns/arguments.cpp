// Binding of the native entry points' arguments.
#include "arguments.hpp"

#include <cstddef>
#include <span>
#include <string_view>

#include "module/py_ref.hpp"

namespace columns {

namespace {

using tumbol::PyRef;
using Rules = sloppy::ReadingRules;

// The values of `errors`, in the order of CellRules::raise_errors.
constexpr std::string_view error_names[] = {"coerce", "raise"};

// Gives a new reference that the caller owns, or null with the Python error set. The tuple stays
// in a PyRef until release(), so an early return gives up a partly filled tuple along with the
// names already in it.
PyObject* names_tuple(std::span<const std::string_view> names) noexcept {
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple) {
        return nullptr;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyObject* name =
            PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size()));
        if (name == nullptr) {
            return nullptr;
        }
        // SET_ITEM takes over the reference to `name`, so it must not be released here. It suits
        // only a new tuple that no other code has seen.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
    }
    return tuple.release();
}

// The index of `value` among `names`, or -1 with ValueError set naming the option.
int option_index(const char* option, PyObject* value,
                 std::span<const std::string_view> names) noexcept {
    // A value that is not a str skips the search and gets the same ValueError as an unknown name.
    if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(value, &size);
        if (text == nullptr) {
            PyErr_Clear();  // a str holding surrogates names no option
        } else {
            // The size takes part in the comparison, so a name followed by a NUL and more text
            // does not match. The bytes belong to `value` and last as long as it does.
            const std::string_view given(text, static_cast<std::size_t>(size));
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (given == names[i]) {
                    return static_cast<int>(i);
                }
            }
        }
    }
    // Joins the names for the message, each quoted through %R: for `errors` this gives 'coerce',
    // 'raise'. If a step fails, `listed` becomes empty, the loop ends and that step's error stays
    // set in place of the ValueError, so -1 comes with an exception either way.
    PyRef listed = PyRef::steal(PyUnicode_FromStringAndSize(nullptr, 0));
    for (std::size_t i = 0; listed && i < names.size(); ++i) {
        PyRef name = PyRef::steal(
            PyUnicode_FromStringAndSize(names[i].data(), static_cast<Py_ssize_t>(names[i].size())));
        PyRef shown =
            name ? PyRef::steal(PyUnicode_FromFormat("%s%R", i == 0 ? "" : ", ", name.get()))
                 : PyRef{};
        listed = shown ? PyRef::steal(PyUnicode_Concat(listed.get(), shown.get())) : PyRef{};
    }
    if (listed) {
        PyErr_Format(PyExc_ValueError, "%s must be one of %U, not %R", option, listed.get(), value);
    }
    return -1;
}

}  // namespace

bool expect_arguments(const char* name, Py_ssize_t nargs, Py_ssize_t expected) noexcept {
    if (nargs != expected) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments", name, expected);
        return false;
    }
    return true;
}

bool read_threads(PyObject* argument, unsigned& threads) noexcept {
    const long long value = PyLong_AsLongLong(argument);
    // -1 is also a possible argument, so only a pending exception tells a failed conversion (not
    // an integer, or too large for a long long) from it. A plain -1 goes on and becomes 0.
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return false;
    }
    threads = value < 0 ? 0U : value > 256 ? 256U : static_cast<unsigned>(value);
    return true;
}

bool read_rules(PyObject* code, CellRules& rules) noexcept {
    const long value = PyLong_AsLong(code);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        return false;
    }
    if (value < 0 || value >= CellRules::code_count) {
        PyErr_Format(PyExc_ValueError, "no reading rules have the code %ld", value);
        return false;
    }
    rules = CellRules::from_code(static_cast<int>(value));
    return true;
}

PyObject* rules_code(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs) noexcept {
    if (!expect_arguments("rules_code", nargs, 7)) {
        return nullptr;
    }
    constexpr const char* flag_names[] = {"sign", "exponent", "strict"};
    constexpr std::size_t flag_positions[] = {2, 4, 5};
    bool flags[3] = {};
    // Flags are checked before the named options, so a call wrong in both ways raises TypeError.
    // The positions pass over `digits`, which sits at args[3].
    for (std::size_t i = 0; i < 3; ++i) {
        PyObject* const flag = args[flag_positions[i]];
        // Only True and False pass; 1, 0 and None are refused. That leaves two possible objects,
        // so comparing with Py_True below is enough.
        if (!PyBool_Check(flag)) {
            PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(flag)));
            if (type_name) {
                PyErr_Format(PyExc_TypeError, "%s must be True or False, not %U", flag_names[i],
                             type_name.get());
            }
            return nullptr;
        }
        flags[i] = flag == Py_True;
    }
    const int decimal = option_index("decimal", args[0], sloppy::decimal_names);
    if (decimal < 0) {
        return nullptr;
    }
    const int scale = option_index("scale", args[1], sloppy::scale_names);
    if (scale < 0) {
        return nullptr;
    }
    const int digits = option_index("digits", args[3], sloppy::digits_names);
    if (digits < 0) {
        return nullptr;
    }
    const int errors = option_index("errors", args[6], error_names);
    if (errors < 0) {
        return nullptr;
    }
    // option_index returns positions that are cast straight to the enums, so the order of each
    // name list must match the values of its enum. Likewise `errors` is 1 just for "raise", the
    // second of error_names.
    const CellRules rules{Rules{.decimal = static_cast<Rules::Decimal>(decimal),
                                .scale = static_cast<Rules::Scale>(scale),
                                .sign = flags[0],
                                .digits = static_cast<Rules::Digits>(digits),
                                .exponent = flags[1],
                                .strict = flags[2]},
                          errors == 1};
    return PyLong_FromLong(rules.to_code());
}

PyObject* decimal_names_tuple() noexcept { return names_tuple(sloppy::decimal_names); }
PyObject* scale_names_tuple() noexcept { return names_tuple(sloppy::scale_names); }
PyObject* error_names_tuple() noexcept { return names_tuple(error_names); }
PyObject* digits_names_tuple() noexcept { return names_tuple(sloppy::digits_names); }

}  // namespace columns
