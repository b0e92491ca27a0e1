// The output of one call: float64 values, their validity bitmap and the chunk boundaries,
// shared by reference count between the Python object and every Arrow export of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "arrow_c.hpp"

namespace columns {

struct ColumnStorage {
    std::atomic<std::int64_t> references{1};
    std::int64_t length = 0;
    std::int64_t missing = 0;
    double* values = nullptr;          // NaN where a cell is missing
    std::uint8_t* validity = nullptr;  // bit i set where cell i is present
    std::int64_t chunk_count = 0;
    std::int64_t* starts = nullptr;      // chunk i holds cells starts[i] .. starts[i + 1]
    std::int64_t* missing_in = nullptr;  // the missing cells of each chunk
};

// A storage for `length` cells in `chunk_count` chunks (at least one), its bitmap clear; null
// when memory runs out. The caller fills `starts` and then calls count_missing.
ColumnStorage* new_storage(std::int64_t length, std::int64_t chunk_count) noexcept;
void retain(ColumnStorage* storage) noexcept;
// How many storages are alive in the process: what a leak test watches.
std::int64_t live_storages() noexcept;
void release(ColumnStorage* storage) noexcept;  // safe from any thread, without the interpreter
// Fills `missing` and `missing_in` from the bitmap.
void count_missing(ColumnStorage& storage) noexcept;

// Exports as a float64 column. The exports hold their own reference to the storage; each
// `export_*` leaves `out` released (release null) when memory runs out and returns false.
void export_schema(ArrowSchema& out) noexcept;
bool export_array(ColumnStorage& storage, std::int64_t chunk, ArrowArray& out) noexcept;  // -1: all
bool export_stream(ColumnStorage& storage, ArrowArrayStream& out) noexcept;

}  // namespace columns
