// Reading the schema of an imported column.
#include "arrow_schema.hpp"

#include <cstdarg>
#include <cstdio>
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
        {"vz", "binary_view"}, {"z", "binary"},
        {"Z", "large_binary"}, {"w:", "fixed_size_binary"},
        {"d:", "decimal"},     {"tdD", "date32"},
        {"tdm", "date64"},     {"tt", "time"},
        {"ts", "timestamp"},   {"tD", "duration"},
        {"ti", "interval"},    {"+l", "list"},
        {"+L", "large_list"},  {"+w", "fixed_size_list"},
        {"+s", "struct"},      {"+m", "map"},
        {"+u", "union"},       {"+r", "run_end_encoded"},
        {"+vl", "list_view"},  {"+vL", "large_list_view"},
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
        const LayoutRow* row = row_of_format(schema.format);
        if (row == nullptr) {
            return unreadable_type(schema.format);
        }
        type.layout = row->layout;
        return {};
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
    const LayoutRow* row = values.dictionary == nullptr ? row_of_format(values.format) : nullptr;
    if (row == nullptr) {
        return unreadable_type(values.dictionary != nullptr ? "dictionary" : values.format);
    }
    type.value_layout = row->layout;
    return {};
}

}  // namespace columns
