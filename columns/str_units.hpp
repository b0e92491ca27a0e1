// A str's characters as the code units of its kind, for the steps that take any of the three.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "sloppy/attributes.hpp"

namespace columns {

// `use(units)` of a ready str, `units` a span of its 8-, 16- or 32-bit code units as its kind
// holds them.
template <class Use>
SLOPPY_ALWAYS_INLINE auto with_str_units(PyObject* text, Use&& use) noexcept {
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return use(std::span<const std::uint8_t>(PyUnicode_1BYTE_DATA(text), length));
        case PyUnicode_2BYTE_KIND:
            return use(std::span<const std::uint16_t>(PyUnicode_2BYTE_DATA(text), length));
        default:
            return use(std::span<const std::uint32_t>(PyUnicode_4BYTE_DATA(text), length));
    }
}

}  // namespace columns
