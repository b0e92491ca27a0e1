// Reading the schema of an imported column.
#include "arrow_schema.hpp"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string_view>

namespace columns {

// printf-style, so that each check words its own message without allocating.
// NOLINTNEXTLINE(modernize-avoid-variadic-functions)
Status Status::failure(Problem problem, const char* format, ...) noexcept {
    Status status;
    status.problem = problem;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(status.message, sizeof status.message, format, arguments);
    va_end(arguments);
    return status;
}

namespace {

using Problem = Status::Problem;

// The name of a format string's type, for the TypeError of a column that cannot be read.
const char* type_name(std::string_view format) noexcept {
    struct Name {
        std::string_view prefix;
        const char* name;
    };
    static constexpr Name names[] = {
        {"w:", "fixed_size_binary"},
        {"tdD", "date32"},
        {"tdm", "date64"},
        {"tt", "time"},
        {"ts", "timestamp"},
        {"tD", "duration"},
        {"ti", "interval"},
        {"+l", "list"},
        {"+L", "large_list"},
        {"+w", "fixed_size_list"},
        {"+s", "struct"},
        {"+m", "map"},
        {"+u", "union"},
        {"+r", "run_end_encoded"},
        {"+vl", "list_view"},
        {"+vL", "large_list_view"},
    };
    for (const Name& name : names) {
        if (format.starts_with(name.prefix)) {
            return name.name;
        }
    }
    return "unknown";
}

Status unreadable_type(const char* format) noexcept {
    return Status::failure(Problem::type,
                           "parse_column() reads Arrow columns of text or numbers, not of type "
                           "%s (format string '%.40s')",
                           type_name(format), format);
}

// Reads an integer of `text` from `at` on, up to the next comma or the end, into `value`.
bool read_field(std::string_view text, std::size_t& at, std::int64_t& value) noexcept {
    const char* const begin = text.data() + at;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || stop == begin || (stop != end && *stop != ',')) {
        return false;
    }
    at = static_cast<std::size_t>(stop - text.data()) + (stop != end ? 1 : 0);
    return stop == end || stop + 1 != end;  // a trailing comma is no field
}

// The layout and scale of a decimal's format string, "d:P,S" (128 bits) or "d:P,S,BITS", its
// precision within what the width holds. False for any other text.
bool read_decimal(std::string_view format, Layout& layout, std::int32_t& scale) noexcept {
    if (!format.starts_with("d:")) {
        return false;
    }
    std::size_t at = 2;
    std::int64_t precision = 0;
    std::int64_t exponent = 0;
    std::int64_t bits = 128;
    if (!read_field(format, at, precision) || at == format.size() ||
        !read_field(format, at, exponent) ||
        (at < format.size() && (!read_field(format, at, bits) || at != format.size()))) {
        return false;
    }
    struct Width {
        std::int64_t bits;
        std::int64_t digits;  // the most decimal digits that the width holds
        Layout layout;
    };
    static constexpr Width widths[] = {{32, 9, Layout::decimal32},
                                       {64, 18, Layout::decimal64},
                                       {128, 38, Layout::decimal128},
                                       {256, 76, Layout::decimal256}};
    for (const Width& width : widths) {
        if (width.bits == bits) {
            if (precision < 1 || precision > width.digits ||
                exponent < std::numeric_limits<std::int32_t>::min() ||
                exponent > std::numeric_limits<std::int32_t>::max()) {
                return false;
            }
            layout = width.layout;
            scale = static_cast<std::int32_t>(exponent);
            return true;
        }
    }
    return false;
}

// The layout (and a decimal's scale) of a plain format: a `type` problem for one that holds
// neither text nor numbers, a `value` one for a malformed decimal.
Status read_layout(const char* format, Layout& layout, std::int32_t& scale) noexcept {
    if (const LayoutRow* row = row_of_format(format)) {
        layout = row->layout;
        return {};
    }
    const std::string_view text(format);
    if (text.starts_with("d:")) {
        if (!read_decimal(text, layout, scale)) {
            return Status::failure(Problem::value,
                                   "malformed Arrow column: decimal format string '%.40s'", format);
        }
        return {};
    }
    return unreadable_type(format);
}

}  // namespace

Status read_schema(const ArrowSchema& schema, ColumnType& type) noexcept {
    if (schema.release == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the schema was already released");
    }
    if (schema.format == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the schema has no format string");
    }
    type = {};
    if (schema.dictionary == nullptr) {
        return read_layout(schema.format, type.layout, type.scale);
    }
    type.dictionary = true;
    const LayoutRow* indices = row_of_format(schema.format);
    if (indices == nullptr || !is_integer(indices->layout)) {
        return Status::failure(
            Problem::value,
            "malformed Arrow column: dictionary indices of format '%.40s', not an "
            "integer type",
            schema.format);
    }
    const ArrowSchema& values = *schema.dictionary;
    if (values.format == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the dictionary has no format string");
    }
    type.layout = indices->layout;
    if (values.dictionary != nullptr) {
        return unreadable_type("dictionary");
    }
    return read_layout(values.format, type.value_layout, type.scale);
}

}  // namespace columns
