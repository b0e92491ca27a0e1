// The Arrow layouts read here, one row each: the format string that names it, its buffers,
// and what its cells hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace columns {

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
    decimal32,  // two's complement integers of 4 to 32 bytes, scaled by a power of ten
    decimal64,
    decimal128,
    decimal256,
};

// What a layout's cells hold, and so how they are converted.
enum class CellKind : std::uint8_t { none, text, number, decimal };

struct LayoutRow {
    std::string_view format;
    Layout layout;
    std::int64_t buffers;     // validity included; views: the least, before their data buffers;
                              // null: the most (producers may pass its validity, always null)
    const char* values_name;  // the name of buffer 1, for the message when it is missing
    CellKind kind;
    std::size_t offset_width = 0;  // bytes per offset of a layout of offsets and data, else 0
};

// Every plain layout. Adding one is a row here and its case in the cell conversion's switch.
inline constexpr LayoutRow layout_rows[] = {
    {"n", Layout::null, 0, "", CellKind::none},
    {"u", Layout::utf8, 3, "offsets", CellKind::text, 4},
    {"U", Layout::large_utf8, 3, "offsets", CellKind::text, 8},
    {"vu", Layout::utf8_view, 3, "views", CellKind::text},
    {"b", Layout::boolean, 2, "values", CellKind::number},
    {"c", Layout::int8, 2, "values", CellKind::number},
    {"C", Layout::uint8, 2, "values", CellKind::number},
    {"s", Layout::int16, 2, "values", CellKind::number},
    {"S", Layout::uint16, 2, "values", CellKind::number},
    {"i", Layout::int32, 2, "values", CellKind::number},
    {"I", Layout::uint32, 2, "values", CellKind::number},
    {"l", Layout::int64, 2, "values", CellKind::number},
    {"L", Layout::uint64, 2, "values", CellKind::number},
    {"e", Layout::half, 2, "values", CellKind::number},
    {"f", Layout::single, 2, "values", CellKind::number},
    {"g", Layout::double_, 2, "values", CellKind::number},
    // Decimals carry their precision and scale in the format ("d:P,S[,BITS]"), which the
    // schema reader parses: these rows are never matched by format.
    {"d:,32", Layout::decimal32, 2, "values", CellKind::decimal},
    {"d:,64", Layout::decimal64, 2, "values", CellKind::decimal},
    {"d:,128", Layout::decimal128, 2, "values", CellKind::decimal},
    {"d:,256", Layout::decimal256, 2, "values", CellKind::decimal},
};

// Formats read as another's layout: binary cells have the buffers of text cells, and their
// bytes are read as UTF-8 text.
struct FormatAlias {
    std::string_view format;
    std::string_view as;
};
inline constexpr FormatAlias format_aliases[] = {{"z", "u"}, {"Z", "U"}, {"vz", "vu"}};

// The row of a plain (not dictionary) format, or null.
constexpr const LayoutRow* row_of_format(std::string_view format) noexcept {
    for (const FormatAlias& alias : format_aliases) {
        if (alias.format == format) {
            format = alias.as;
        }
    }
    for (const LayoutRow& row : layout_rows) {
        if (row.kind != CellKind::decimal && row.format == format) {
            return &row;
        }
    }
    return nullptr;
}

constexpr const LayoutRow& row_of(Layout layout) noexcept {
    return layout_rows[static_cast<std::size_t>(layout)];
}

// Whether a layout's cells are ranges of one data buffer between offsets.
constexpr bool has_offsets(Layout layout) noexcept { return row_of(layout).offset_width != 0; }

// The offsets' type of such a layout.
template <Layout L>
using OffsetOf = std::conditional_t<row_of(L).offset_width == 4, std::int32_t, std::int64_t>;

constexpr bool is_integer(Layout layout) noexcept {
    return layout >= Layout::int8 && layout <= Layout::uint64;
}

constexpr bool is_decimal(Layout layout) noexcept {
    return layout >= Layout::decimal32 && layout <= Layout::decimal256;
}

// The bytes of one decimal cell.
constexpr std::int64_t decimal_width(Layout layout) noexcept {
    return std::int64_t{4} << (static_cast<int>(layout) - static_cast<int>(Layout::decimal32));
}

// Rows stand in the order of the enumeration, so that row_of is an index.
static_assert([] {
    for (std::size_t i = 0; i < std::size(layout_rows); ++i) {
        if (static_cast<std::size_t>(layout_rows[i].layout) != i) {
            return false;
        }
    }
    return true;
}());

}  // namespace columns
