// The conversion of an imported array's cells: the choice by layout (one case each), and the
// cell-by-cell loop that reads every layout and finds the faults that only a look at each cell
// shows; text cells of offsets and data go through the block loop of text_blocks.cpp.
#include "cell_conversion.hpp"

#include <cstdint>
#include <string_view>

#include "buffer_access.hpp"
#include "number_cells.hpp"
#include "text_blocks.hpp"

namespace columns {

namespace {

template <Layout L>
std::int64_t convert_each(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                          std::int64_t end, OutputRange output, CellFault& fault) noexcept {
    const std::int64_t base = reader.offset;
    const std::uint8_t* const validity = reader.validity;
    const auto valid = [&](std::int64_t i) noexcept {
        return validity == nullptr || bit_at(validity, base + i);
    };
    const auto fail = [&](CellFault::Kind kind, std::int64_t i) noexcept {
        fault = {kind, i};
        return output.missing_cells;
    };
    for (std::int64_t i = begin; i < end; ++i) {
        const std::int64_t slot = i - begin;
        if constexpr (L == Layout::null) {
            output.put(slot, {});
        } else if constexpr (has_offsets(L)) {
            using Offset = OffsetOf<L>;
            const auto first = static_cast<std::int64_t>(load<Offset>(reader.values, base + i));
            const auto last = static_cast<std::int64_t>(load<Offset>(reader.values, base + i + 1));
            // Within the array's first and last offsets, as well as in order: a cell may be
            // read before another thread comes to the fault, so each cell is checked alone.
            if (last < first || first < reader.first_offset || last > reader.last_offset)
                [[unlikely]] {
                return fail(CellFault::Kind::offsets_out_of_order_or_range, i);
            }
            if (!valid(i)) {
                output.put(slot, {});
                continue;
            }
            // Without a data buffer every cell is empty (the checks saw to that), and no
            // offset may be added to the null pointer.
            const std::string_view text(reader.data == nullptr ? "" : reader.data + first,
                                        static_cast<std::size_t>(last - first));
            // The data buffer holds at least the bytes up to the last offset.
            output.put(slot, fits(first, padded_read, reader.last_offset)
                                 ? read_padded_text(rules, text)
                                 : read_text(rules, text));
        } else if constexpr (L == Layout::utf8_view) {
            if (!valid(i)) {
                output.put(slot, {});
                continue;
            }
            const char* view = static_cast<const char*>(reader.values) + (base + i) * 16;
            const auto size = load<std::int32_t>(view, 0);
            if (size <= 12) {
                if (size < 0) [[unlikely]] {
                    return fail(CellFault::Kind::view_length, i);
                }
                // An inline text lies within its view's sixteen bytes.
                output.put(slot, read_text(rules, std::string_view(
                                                      view + 4, static_cast<std::size_t>(size))));
                continue;
            }
            const auto buffer = load<std::int32_t>(view, 2);
            const auto start = load<std::int32_t>(view, 3);
            if (buffer < 0 || buffer >= reader.variadic_count) [[unlikely]] {
                return fail(CellFault::Kind::view_buffer, i);
            }
            const auto buffer_size = load<std::int64_t>(reader.variadic_sizes, buffer);
            if (!fits(start, size, buffer_size) || reader.variadic[buffer] == nullptr)
                [[unlikely]] {
                return fail(CellFault::Kind::view_range, i);
            }
            const char* bytes = static_cast<const char*>(reader.variadic[buffer]) + start;
            const std::string_view text(bytes, static_cast<std::size_t>(size));
            output.put(slot, fits(start, padded_read, buffer_size) ? read_padded_text(rules, text)
                                                                   : read_text(rules, text));
        } else if constexpr (is_decimal(L)) {
            // Decimals are never dictionary indices; a null cell's bytes are not read.
            output.put(slot,
                       valid(i)
                           ? CellValue{decimal_at<L>(reader.values, base + i, reader.scale), true}
                           : CellValue{});
        } else {
            if (reader.dictionary) {
                if (!valid(i)) {
                    output.put(slot, {});
                    continue;
                }
                const std::int64_t entry = index_at<L>(reader.values, base + i);
                if (entry < 0 || entry >= reader.entries->length) [[unlikely]] {
                    return fail(CellFault::Kind::dictionary_index, i);
                }
                output.put(slot,
                           {reader.entries->values[entry], reader.entries->present[entry] != 0});
            } else {
                output.put(slot, {number_at<L>(reader.values, base + i), valid(i)});
            }
        }
    }
    return output.missing_cells;
}

template <Layout L>
std::int64_t convert_layout(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                            std::int64_t end, OutputRange output, CellFault& fault) noexcept {
    // Without a data buffer every cell is empty, and convert_each takes care of that.
    if constexpr (has_offsets(L)) {
        if (reader.data != nullptr) {
            const std::int64_t stopped =
                convert_text_blocks<OffsetOf<L>>(reader, rules, begin, end, output);
            // A block whose offsets failed the check: convert_each finds and reports the
            // first faulty cell from its start.
            return stopped == end ? output.missing_cells
                                  : convert_each<L>(reader, rules, stopped, end,
                                                    output.from(stopped - begin), fault);
        }
    }
    if constexpr (L == Layout::utf8_view) {
        const std::int64_t stopped = convert_view_blocks(reader, rules, begin, end, output);
        return stopped == end ? output.missing_cells
                              : convert_each<L>(reader, rules, stopped, end,
                                                output.from(stopped - begin), fault);
    }
    return convert_each<L>(reader, rules, begin, end, output, fault);
}

}  // namespace

std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept {
    const OutputRange output{out, validity, bit};
    switch (reader.layout) {
        case Layout::null:
            return convert_layout<Layout::null>(reader, rules, begin, end, output, fault);
        case Layout::utf8:
            return convert_layout<Layout::utf8>(reader, rules, begin, end, output, fault);
        case Layout::large_utf8:
            return convert_layout<Layout::large_utf8>(reader, rules, begin, end, output, fault);
        case Layout::utf8_view:
            return convert_layout<Layout::utf8_view>(reader, rules, begin, end, output, fault);
        case Layout::boolean:
            return convert_layout<Layout::boolean>(reader, rules, begin, end, output, fault);
        case Layout::int8:
            return convert_layout<Layout::int8>(reader, rules, begin, end, output, fault);
        case Layout::uint8:
            return convert_layout<Layout::uint8>(reader, rules, begin, end, output, fault);
        case Layout::int16:
            return convert_layout<Layout::int16>(reader, rules, begin, end, output, fault);
        case Layout::uint16:
            return convert_layout<Layout::uint16>(reader, rules, begin, end, output, fault);
        case Layout::int32:
            return convert_layout<Layout::int32>(reader, rules, begin, end, output, fault);
        case Layout::uint32:
            return convert_layout<Layout::uint32>(reader, rules, begin, end, output, fault);
        case Layout::int64:
            return convert_layout<Layout::int64>(reader, rules, begin, end, output, fault);
        case Layout::uint64:
            return convert_layout<Layout::uint64>(reader, rules, begin, end, output, fault);
        case Layout::half:
            return convert_layout<Layout::half>(reader, rules, begin, end, output, fault);
        case Layout::single:
            return convert_layout<Layout::single>(reader, rules, begin, end, output, fault);
        case Layout::double_:
            return convert_layout<Layout::double_>(reader, rules, begin, end, output, fault);
        case Layout::decimal32:
            return convert_layout<Layout::decimal32>(reader, rules, begin, end, output, fault);
        case Layout::decimal64:
            return convert_layout<Layout::decimal64>(reader, rules, begin, end, output, fault);
        case Layout::decimal128:
            return convert_layout<Layout::decimal128>(reader, rules, begin, end, output, fault);
        case Layout::decimal256:
            return convert_layout<Layout::decimal256>(reader, rules, begin, end, output, fault);
    }
    return 0;
}

}  // namespace columns
