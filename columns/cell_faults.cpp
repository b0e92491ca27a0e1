// The messages of the faults found in cells.
#include "cell_faults.hpp"

namespace columns {

// Chooses a phrase by the fault's kind, then a location by the sign of `chunk`. A fault of kind
// `none` returns a default `Status` before any message is built.
Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept {
    // Kept for a kind that no case names: the switch has no default, so `what` still points to a
    // text for `%s`.
    const char* what = "a cell is malformed";
    switch (fault.kind) {
        case CellFault::Kind::none:
            return {};
        case CellFault::Kind::offsets_out_of_order_or_range:
            what = "the offsets are out of order";
            break;
        case CellFault::Kind::view_length:
            what = "a view has a negative length";
            break;
        case CellFault::Kind::view_buffer:
            what = "a view refers to a buffer that does not exist";
            break;
        case CellFault::Kind::view_range:
            what = "a view reaches outside its buffer";
            break;
        case CellFault::Kind::dictionary_index:
            what = "a dictionary index is out of range";
            break;
    }
    // Cell 7 with chunk -1 reads "at entry 7 of the dictionary"; with chunk 2, "at cell 7 of chunk
    // 2".
    if (chunk < 0) {
        return Status::failure(Status::Problem::value,
                               "malformed Arrow column: %s at entry %lld of the dictionary", what,
                               static_cast<long long>(fault.cell));
    }
    // The casts match `%lld`, as `std::int64_t` is plain `long` on some platforms.
    return Status::failure(Status::Problem::value,
                           "malformed Arrow column: %s at cell %lld of chunk %lld", what,
                           static_cast<long long>(fault.cell), static_cast<long long>(chunk));
}

}  // namespace columns
