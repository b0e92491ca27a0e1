// A Python buffer export held for a scope: PyObject_GetBuffer paired with PyBuffer_Release.
#pragma once

#include <Python.h>

namespace columns {

class HeldBuffer {
public:
    HeldBuffer() noexcept = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held_) {
            PyBuffer_Release(&view_);
        }
    }

    // Takes `object`'s buffer under `flags`; false, with an exception set, where it exports
    // none such. Once per holder.
    [[nodiscard]] bool take(PyObject* object, int flags) noexcept {
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }

    [[nodiscard]] const Py_buffer& view() const noexcept { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace columns
