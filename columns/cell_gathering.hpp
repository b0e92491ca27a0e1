// Python cells gathered into text blocks with the interpreter lock held: the loop over a
// column's cells, with its signal checks, and the adding of a cell's text to the block.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstdint>

#include "cell_value.hpp"
#include "column_storage.hpp"
#include "gathered_texts.hpp"
#include "sloppy/attributes.hpp"
#include "utf8_units.hpp"

namespace columns {

// Objects of a column lie anywhere in memory: asking for one a few items ahead hides much of
// the wait for each (a str's characters follow its header, on the same or the next line).
inline void prefetch_ahead(PyObject* const* items, std::int64_t i, std::int64_t count) noexcept {
    constexpr std::int64_t distance = 24;
    if (i + distance < count) {
        const char* object = reinterpret_cast<const char*>(items[i + distance]);
#if defined(__x86_64__)
        // GCC drops __builtin_prefetch from this loop at -O2 and above.
        asm volatile("prefetcht0 %0\n\tprefetcht0 %1" : : "m"(*object), "m"(object[64]));
#else
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
#endif
    }
}

// A long column of Python cells is read with the interpreter lock held; every so many cells
// the signal handlers run, so that an interrupt stops it.
inline constexpr std::int64_t signal_interval = 1 << 14;

inline ColumnStorage* one_chunk_storage(std::int64_t length) noexcept {
    ColumnStorage* storage = new_storage(length, 1);
    if (storage == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    storage->starts[0] = 0;
    storage->starts[1] = length;
    return storage;
}

// A storage for `count` cells with the block its cells are gathered into; `read(block, i)`
// adds cell i to the block, or gives false with an exception set, and `text_fault` is the
// block's check of a text without a number. Signal handlers run every so many cells, once the
// cells before them are read: `suspend()` runs before them and `resume()` after them, as they
// may use or change the cells.
template <class Read, class TextFault, class Suspend, class Resume>
ColumnStorage* read_cells_held(std::int64_t count, const CellRules& rules, Read read,
                               TextFault text_fault, Suspend suspend, Resume resume) noexcept {
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    TextBlock block(*storage, rules);
    if (!block.allocated()) {
        release(storage);
        PyErr_NoMemory();
        return nullptr;
    }
    for (std::int64_t part = 0; part < count; part += signal_interval) {
        if (part > 0) {
            if (!block.read(text_fault)) {
                release(storage);
                return nullptr;
            }
            suspend();
            const bool interrupted = PyErr_CheckSignals() < 0;
            resume();
            if (interrupted) {
                release(storage);
                return nullptr;
            }
        }
        const std::int64_t end = std::min(count, part + signal_interval);
        for (std::int64_t i = part; i < end; ++i) {
            if ((block.full() && !block.read(text_fault)) || !read(block, i)) {
                release(storage);
                return nullptr;
            }
        }
    }
    if (!block.read(text_fault)) {
        release(storage);
        return nullptr;
    }
    count_missing(*storage);
    return storage;
}

// Adds a text of at most `size` bytes to the block, reading the block first where they do not
// fit: `copy(to)` writes them and gives their count, or -1 for a text the block does not take.
// False where the text was not added: then `failed` tells whether the block's read failed,
// with an exception set, rather than the text being refused or too long for an empty block.
template <class Copy, class TextFault>
SLOPPY_ALWAYS_INLINE bool add_bytes(TextBlock& block, std::int64_t size, Copy copy,
                                    TextFault& text_fault, bool& failed) noexcept {
    char* to = block.room(size);
    if (to == nullptr) [[unlikely]] {
        if (!block.read(text_fault)) {
            failed = true;
            return false;
        }
        to = block.room(size);
        if (to == nullptr) {
            return false;
        }
    }
    const std::int64_t written = copy(to);
    if (written < 0) {
        return false;
    }
    block.add_text(written);
    return true;
}

// Adds the UTF-8 bytes of `text`, a ready str of `length` characters that is not ASCII, as
// add_bytes does: false where it holds a surrogate or is too long for an empty block.
template <class TextFault>
SLOPPY_ALWAYS_INLINE bool add_utf8(TextBlock& block, PyObject* text, std::int64_t length,
                                   TextFault& text_fault, bool& failed) noexcept {
    const void* const data = PyUnicode_DATA(text);
    const auto add = [&]<class Unit>(const Unit* units) noexcept {
        return add_bytes(
            block, utf8_bytes_per_unit<Unit> * length,
            [&](char* to) noexcept { return encode_utf8(to, units, length); }, text_fault, failed);
    };
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return add(static_cast<const std::uint8_t*>(data));
        case PyUnicode_2BYTE_KIND:
            return add(static_cast<const std::uint16_t*>(data));
        default:
            return add(static_cast<const std::uint32_t*>(data));
    }
}

}  // namespace columns
