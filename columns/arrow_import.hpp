// Columns from Arrow producers, through the PyCapsule interface.
#pragma once

#include <Python.h>

#include "cell_value.hpp"
#include "column_storage.hpp"

namespace columns {

// One import: the structures taken over from the capsules, then the column read from them.
// Everything taken over is released once, by the destructor, whatever failed.
class ArrowImport {
public:
    ArrowImport() noexcept;
    ArrowImport(const ArrowImport&) = delete;
    ArrowImport& operator=(const ArrowImport&) = delete;
    ~ArrowImport();

    // Take over the structures of an array's capsules, or of a stream's; false with an
    // exception set.
    bool take_array(PyObject* schema_capsule, PyObject* array_capsule) noexcept;
    bool take_stream(PyObject* stream_capsule) noexcept;

    // The converted column, or null with an exception set.
    ColumnStorage* convert(unsigned threads, const CellRules& rules) noexcept;

private:
    struct Owned;
    bool read_stream_schema() noexcept;
    bool read_stream_arrays() noexcept;

    Owned* owned_;
    bool from_stream_ = false;
};

}  // namespace columns
