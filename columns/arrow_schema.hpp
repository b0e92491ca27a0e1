// The type of an imported column, read from its Arrow schema.
#pragma once

#include <cstdint>

#include "arrow_c.hpp"
#include "arrow_layout.hpp"
#include "status.hpp"

namespace columns {

// The type of a column, read from its schema: the layout of its cells, or of a dictionary's
// indices and `value_layout` of its values.
struct ColumnType {
    Layout layout = Layout::null;
    bool dictionary = false;
    Layout value_layout = Layout::null;
    std::int32_t scale = 0;  // of a decimal column, or of a dictionary's decimal values
};

// The column type of `schema`: a `type` problem for a type that holds neither text nor
// numbers, a `value` one for a malformed schema.
Status read_schema(const ArrowSchema& schema, ColumnType& type) noexcept;

}  // namespace columns
