// The conversion of a whole column, chunk after chunk, on the call's threads and in slices
// between which the caller may look for signals.
#pragma once

#include <cstdint>

#include "arrow_checks.hpp"
#include "cell_conversion.hpp"

namespace columns {

// Where a whole column's conversion stopped, if it did: at a fault, or at a checkpoint.
struct ColumnFault {
    CellFault fault;
    std::int64_t chunk = -1;
    bool stopped = false;
};

// Called on the calling thread between slices of a long conversion, none of whose threads is
// running then; returning false stops the conversion. The Python shell takes the interpreter
// lock there to look for signals.
struct Checkpoint {
    bool (*proceed)(void* context) noexcept = nullptr;
    void* context = nullptr;
};

// Converts every cell of `chunks` (chunk i holding cells starts[i] .. starts[i + 1] of the
// output) into `out` and `validity` (clear before), on up to `threads` threads; 0 chooses by
// the column's size and the cores available. The result, and the fault reported, the first
// in the column, are the same for any number of threads. A large column is converted in
// slices, with `checkpoint` called between them. Returns the number of missing cells.
std::int64_t convert_column(const ChunkReader* chunks, const std::int64_t* starts,
                            std::int64_t chunk_count, const CellRules& rules, unsigned threads,
                            double* out, std::uint8_t* validity, ColumnFault& fault,
                            Checkpoint checkpoint = {}) noexcept;

// Converts the values of a dictionary that check_array accepted, as convert_column converts a
// column. A fault in them is a `value` problem naming the entry.
Status convert_dictionary(DictionaryValues& entries, const CellRules& rules, unsigned threads,
                          Checkpoint checkpoint = {}) noexcept;

// The number of threads convert_column uses for `cells` cells when asked for `threads`.
unsigned threads_for(std::int64_t cells, unsigned threads) noexcept;

}  // namespace columns
