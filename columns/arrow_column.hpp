// Imported Arrow columns: structural checks, and conversion of their cells into float64 values
// and a validity bitmap. Knows nothing of the interpreter, so it is fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arrow_c.hpp"
#include "cell_value.hpp"
#include "sloppy/attributes.hpp"

namespace columns {

// What went wrong, as the Python shell raises it: `type` for a column of a type that holds
// neither text nor numbers (TypeError), `value` for a malformed structure (ValueError).
struct Status {
    // `memory` is raised as MemoryError; `stopped` when a checkpoint stopped the conversion,
    // whose caller then holds the reason.
    enum class Problem : std::uint8_t { none, type, value, memory, stopped };
    Problem problem = Problem::none;
    char message[240] = {};

    [[nodiscard]] bool ok() const noexcept { return problem == Problem::none; }
    SLOPPY_PRINTF(2, 3) static Status failure(Problem problem, const char* format, ...) noexcept;
};

// The physical layouts read here.
enum class Layout : std::uint8_t {
    null,
    utf8,        // int32 offsets
    large_utf8,  // int64 offsets
    utf8_view,   // 16-byte views into variadic buffers
    boolean,
    int8,
    uint8,
    int16,
    uint16,
    int32,
    uint32,
    int64,
    uint64,
    half,
    single,
    double_,
};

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

// The type of a column, read from its schema: the layout of its cells, or of a dictionary's
// indices and `value_layout` of its values.
struct ColumnType {
    Layout layout = Layout::null;
    bool dictionary = false;
    Layout value_layout = Layout::null;
};

Status read_schema(const ArrowSchema& schema, ColumnType& type) noexcept;

// Checks what the interface lets a consumer check of `array`, of type `type`, and fills
// `reader`. A dictionary's values are checked too, and `entries` made ready for them (which
// `reader` then refers to): convert_dictionary converts them, before any index is read.
Status check_array(const ArrowArray& array, const ColumnType& type, ChunkReader& reader,
                   DictionaryValues& entries) noexcept;

// A fault found in a cell while converting: the checks that need every cell.
struct CellFault {
    enum class Kind : std::uint8_t {
        none,
        offsets_decrease,
        view_length,
        view_buffer,
        view_range,
        dictionary_index,
    };
    Kind kind = Kind::none;
    std::int64_t cell = 0;  // the index of the cell within its array
};

// Converts cells [begin, end) of `reader` into `out[0 .. end - begin)` and sets the bit of each
// present cell in `validity`, bit `bit` onward, which must be clear before. Missing cells get
// NaN. Returns how many cells are missing; stops at the first fault, reported in `fault`.
std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept;

// The ValueError message for `fault` in the array `chunk` of a column.
Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept;

}  // namespace columns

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
