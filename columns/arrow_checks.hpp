// The structural checks of an imported Arrow array: what the interface lets a consumer check
// before it reads any cell, and the reader of the array that passed them.
#pragma once

#include <cstdint>

#include "arrow_c.hpp"
#include "arrow_layout.hpp"
#include "arrow_schema.hpp"
#include "status.hpp"

namespace columns {

struct DictionaryValues;

// One array that passed the structural checks. Pointers are borrowed from the imported
// ArrowArray, which must outlive it. For a dictionary, `layout` is that of the indices.
struct ChunkReader {
    Layout layout = Layout::null;
    bool dictionary = false;
    std::int64_t length = 0;
    std::int64_t offset = 0;
    const std::uint8_t* validity = nullptr;  // null when every cell is valid
    const void* values = nullptr;            // offsets, views, numbers or bits
    const char* data = nullptr;              // the bytes of utf8 and large_utf8 cells
    std::int64_t first_offset = 0;           // the offsets of the array's first cell and
    std::int64_t last_offset = 0;            // of the end of its last, which bound every cell
    const void* const* variadic = nullptr;   // the data buffers of views
    const void* variadic_sizes = nullptr;    // their sizes, int64 each, maybe unaligned
    std::int64_t variadic_count = 0;
    const DictionaryValues* entries = nullptr;  // a dictionary's converted values
    std::int32_t scale = 0;                     // of decimal cells: each is value / 10^scale
};

// A dictionary's values, checked with its array and converted once, before its indices are
// read: `values[i]` and `present[i]` for entry i.
struct DictionaryValues {
    ChunkReader source;  // the values as the dictionary holds them
    double* values = nullptr;
    std::uint8_t* present = nullptr;
    std::int64_t length = 0;  // 0 until converted

    DictionaryValues() noexcept = default;
    DictionaryValues(const DictionaryValues&) = delete;
    DictionaryValues& operator=(const DictionaryValues&) = delete;
    ~DictionaryValues();
};

// Checks what the interface lets a consumer check of `array`, of type `type`, and fills
// `reader`. A dictionary's values are checked too, and `entries` made ready for them (which
// `reader` then refers to): convert_dictionary converts them, before any index is read.
Status check_array(const ArrowArray& array, const ColumnType& type, ChunkReader& reader,
                   DictionaryValues& entries) noexcept;

}  // namespace columns
