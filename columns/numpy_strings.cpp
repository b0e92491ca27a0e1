// Reading NumPy's variable-width strings as cells: each item's UTF-8 bytes, which NumPy keeps
// inside the item or in its array's arena, copied into the same blocks as a list's texts.
#include "numpy_strings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "blank_text.hpp"
#include "cell_errors.hpp"
#include "cell_gathering.hpp"
#include "gathered_texts.hpp"
#include "module/py_ref.hpp"
#include "python_cells.hpp"

namespace columns {
namespace {

using tumbol::PyRef;

// The fields at the start of every ndarray, laid out as NumPy 1 and 2 both lay them out.
struct ArrayFields {
    PyObject_HEAD char* data;
    int dimensions_count;
    Py_ssize_t* dimensions;
    Py_ssize_t* strides;
    PyObject* base;
    PyObject* descr;
};

// The size of an item: a text of fewer bytes may be kept inside it.
constexpr std::size_t packed_size = 2 * sizeof(std::size_t);
static_assert(packed_size <= 16, "a block takes sixteen bytes past any text");

// An item's bytes, as NumPy unpacks them.
struct StringView {
    std::size_t size;
    const char* bytes;
};

using Allocator = void;
using LoadString = int (*)(Allocator*, const void*, StringView*);
using AcquireAllocator = Allocator* (*)(PyObject*);
using ReleaseAllocator = void (*)(Allocator*);
using FeatureVersion = unsigned (*)();

// Slots of NumPy's C API table.
constexpr std::size_t array_type_slot = 2;
constexpr std::size_t feature_version_slot = 211;
constexpr std::size_t load_slot = 313;
constexpr std::size_t acquire_slot = 316;
constexpr std::size_t release_slot = 318;
constexpr std::size_t string_dtype_slot = 320 + 39;
constexpr unsigned numpy2_feature_version = 0x12;

template <class Function>
Function slot(void* const* table, std::size_t index) noexcept {
    return reinterpret_cast<Function>(table[index]);
}

// The allocator of a StringDType, held while its items' bytes are read. NumPy's lock on it is
// not reentrant, so it is let go while signal handlers, which may use the array, run.
class HeldAllocator {
public:
    HeldAllocator(void* const* table, PyObject* descr) noexcept
        : acquire_(slot<AcquireAllocator>(table, acquire_slot)),
          release_(slot<ReleaseAllocator>(table, release_slot)),
          descr_(descr) {
        acquire();
    }
    HeldAllocator(const HeldAllocator&) = delete;
    HeldAllocator& operator=(const HeldAllocator&) = delete;
    ~HeldAllocator() { release(); }

    void acquire() noexcept { allocator_ = acquire_(descr_); }
    void release() noexcept {
        if (allocator_ != nullptr) {
            release_(allocator_);
            allocator_ = nullptr;
        }
    }
    [[nodiscard]] Allocator* get() const noexcept { return allocator_; }

private:
    AcquireAllocator acquire_;
    ReleaseAllocator release_;
    PyObject* descr_;
    Allocator* allocator_ = nullptr;
};

// NumPy's API table from its capsule where it has variable-width strings, else null with an
// exception set.
void* const* string_api(PyObject* capsule) noexcept {
    if (!PyCapsule_CheckExact(capsule)) {
        PyErr_SetString(PyExc_TypeError, "expected NumPy's C API capsule");
        return nullptr;
    }
    auto* const table = static_cast<void* const*>(PyCapsule_GetPointer(capsule, nullptr));
    if (table == nullptr) {
        return nullptr;
    }
    if (slot<FeatureVersion>(table, feature_version_slot)() < numpy2_feature_version) {
        PyErr_SetString(PyExc_TypeError, "NumPy before 2.0 has no variable-width strings");
        return nullptr;
    }
    return table;
}

}  // namespace

ColumnStorage* read_numpy_strings(PyObject* array, PyObject* api, unsigned threads,
                                  const CellRules& rules) noexcept {
    void* const* const table = string_api(api);
    if (table == nullptr) {
        return nullptr;
    }
    if (PyObject_TypeCheck(array, slot<PyTypeObject*>(table, array_type_slot)) == 0) {
        PyErr_SetString(PyExc_TypeError, "expected a NumPy array");
        return nullptr;
    }
    const auto& fields = *reinterpret_cast<const ArrayFields*>(array);
    if (fields.dimensions_count != 1 ||
        Py_TYPE(fields.descr) != slot<PyTypeObject*>(table, string_dtype_slot)) {
        PyErr_SetString(PyExc_TypeError, "expected a one-dimensional array of StringDType");
        return nullptr;
    }
    const std::int64_t count = fields.dimensions[0];
    const std::int64_t stride = fields.strides[0];
    const char* const items = fields.data;
    const auto load = slot<LoadString>(table, load_slot);
    HeldAllocator allocator(table, fields.descr);

    // The bytes of item i, or false where NumPy holds it as missing or cannot unpack it, the
    // latter with an exception set.
    const auto text_of = [&](std::int64_t i, std::string_view& text) noexcept {
        StringView view{};
        const int loaded = load(allocator.get(), items + i * stride, &view);
        if (loaded < 0) [[unlikely]] {
            PyErr_Format(PyExc_MemoryError, "NumPy could not unpack the string of cell %lld",
                         static_cast<long long>(i));
            return false;
        }
        text = loaded == 0 ? std::string_view(view.bytes, view.size) : std::string_view();
        return loaded == 0;
    };
    auto text_fault = [&](std::int64_t i) noexcept {
        std::string_view text;
        if (!text_of(i, text)) {
            return !PyErr_Occurred();
        }
        return is_blank(text) || raise_no_number(i, text);
    };
    auto read = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i) noexcept {
        std::string_view text;
        if (!text_of(i, text)) {
            if (PyErr_Occurred() != nullptr) [[unlikely]] {
                return false;
            }
            block.add_empty();
            return true;
        }
        const auto size = static_cast<std::int64_t>(text.size());
        const auto copy = [&](char* to) noexcept {
            if (size <= 16) [[likely]] {
                copy_short(to, text.data(), size);
            } else {
                std::memcpy(to, text.data(), text.size());
            }
            return size;
        };
        bool failed = false;
        if (add_bytes(block, size, copy, text_fault, failed)) [[likely]] {
            return true;
        }
        if (failed) {
            return false;
        }
        // A text longer than a whole block, read by itself as the str it is.
        // The decoder takes the size, not a terminating NUL.
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
        PyRef object = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), size, nullptr));
        if (!object) {
            return false;
        }
        const CellValue cell = read_str(object.get(), rules);
        if (!cell.present && rules.raise_errors && !is_blank(text)) [[unlikely]] {
            return block.read(text_fault) && raise_no_number(i, object.get());
        }
        block.add_value(cell);
        return true;
    };
    // The common cell, a text of at most 32 bytes: one kept inside its item is copied as the
    // whole item, which a text kept there never fills, and one kept in the arena as its first
    // and last sixteen bytes (or fewer, for a short one there).
    constexpr std::int64_t common_length = 32;
    const auto common = [&] SLOPPY_INLINE_LAMBDA(TextBlock& block, std::int64_t i,
                                                 std::int64_t end) noexcept {
        // Held by value, as the stores through `to` may alias whatever a reference names; the
        // allocator is let go only between loops, for the signal handlers.
        Allocator* const held = allocator.get();
        const auto add = [items, stride, load, held](std::int64_t k, char* to) noexcept {
            const char* const item = items + k * stride;
            StringView view{};
            if (load(held, item, &view) != 0) {
                return std::int64_t{-1};
            }
            const auto size = static_cast<std::int64_t>(view.size);
            if (view.bytes == item) [[likely]] {
                std::memcpy(to, item, packed_size);
            } else if (size > 16 && size <= common_length) {
                copy_ends<16>(to, view.bytes, size);
            } else if (size <= 16) {
                copy_short(to, view.bytes, size);
            } else {
                return std::int64_t{-1};
            }
            return size;
        };
        return block.add_texts(i, end, common_length, add);
    };
    return read_cells_held(
        count, rules, threads, read, text_fault, [&] { allocator.release(); },
        [&] { allocator.acquire(); }, common);
}

}  // namespace columns
