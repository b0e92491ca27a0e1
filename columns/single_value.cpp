// parse_value(): one value under the reading rules.
#include "single_value.hpp"

#include <cstdint>
#include <span>

#include "cell_errors.hpp"
#include "module/outcome_object.hpp"
#include "str_units.hpp"

namespace columns {

// Sorts the value by its type: ints and floats return at once, other non-str objects go through
// float() or become None, and only a str is parsed. Its code units are converted to an outcome,
// which then becomes a Python object or an exception.
PyObject* parse_single_value(PyObject* value, const CellRules& rules) noexcept {
    PyTypeObject* const type = Py_TYPE(value);
    if (PyType_FastSubclass(type, Py_TPFLAGS_LONG_SUBCLASS) || type == &PyFloat_Type ||
        PyType_IsSubtype(type, &PyFloat_Type)) {
        return Py_NewRef(value);
    }
    if (!PyType_FastSubclass(type, Py_TPFLAGS_UNICODE_SUBCLASS)) {
        // A number of another kind (Decimal, Fraction, a NumPy scalar) gives float() of it.
        const PyNumberMethods* const number = type->tp_as_number;
        // A complex has number methods but no nb_float, so it gives None where float() would raise
        // TypeError.
        return number != nullptr && number->nb_float != nullptr ? PyNumber_Float(value)
                                                                : Py_NewRef(Py_None);
    }
    if (PyUnicode_READY(value) < 0) {
        return nullptr;
    }
    const sloppy::SloppyOutcome outcome =
        with_str_units(value, [&](auto units) noexcept { return convert(rules, units); });
    // A blank str is exempt from raise_errors and goes on to outcome_object like any other
    // outcome.
    if (outcome.kind == sloppy::SloppyOutcome::Kind::NoNumber && rules.raise_errors &&
        !is_blank_str(value)) {
        raise_no_number(-1, value);
        return nullptr;
    }
    PyObject* const result = tumbol::outcome_object(outcome);
    if (result != nullptr || outcome.kind != sloppy::SloppyOutcome::Kind::Surrogate) {
        return result;
    }
    // True means that encoding raised nothing; an exception must still be set, since null without
    // one breaks the C API's convention.
    if (tumbol::raise_encode_error(value)) {
        PyErr_SetString(PyExc_SystemError, "a text read as holding a surrogate encodes to UTF-8");
    }
    return nullptr;
}

}  // namespace columns
