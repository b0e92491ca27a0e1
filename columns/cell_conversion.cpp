// Cell conversion of every layout.
#include "cell_conversion.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "blank_text.hpp"
#include "buffer_access.hpp"
#include "sloppy/decimal.hpp"

namespace columns {

namespace {

using Problem = Status::Problem;

double half_to_double(std::uint16_t bits) noexcept {
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    double magnitude = 0.0;
    if (exponent == 0) {
        magnitude = std::ldexp(fraction, -24);
    } else if (exponent == 0x1F) {
        magnitude = fraction == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(fraction + 1024, exponent - 25);
    }
    return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// The value of number cell `index` of a numeric layout.
template <Layout L>
SLOPPY_ALWAYS_INLINE double number_at(const void* values, std::int64_t index) noexcept {
    if constexpr (L == Layout::boolean) {
        return bit_at(static_cast<const std::uint8_t*>(values), index) ? 1.0 : 0.0;
    } else if constexpr (L == Layout::int8) {
        return static_cast<double>(load<std::int8_t>(values, index));
    } else if constexpr (L == Layout::uint8) {
        return static_cast<double>(load<std::uint8_t>(values, index));
    } else if constexpr (L == Layout::int16) {
        return static_cast<double>(load<std::int16_t>(values, index));
    } else if constexpr (L == Layout::uint16) {
        return static_cast<double>(load<std::uint16_t>(values, index));
    } else if constexpr (L == Layout::int32) {
        return static_cast<double>(load<std::int32_t>(values, index));
    } else if constexpr (L == Layout::uint32) {
        return static_cast<double>(load<std::uint32_t>(values, index));
    } else if constexpr (L == Layout::int64) {
        return static_cast<double>(load<std::int64_t>(values, index));
    } else if constexpr (L == Layout::uint64) {
        return static_cast<double>(load<std::uint64_t>(values, index));
    } else if constexpr (L == Layout::half) {
        return half_to_double(load<std::uint16_t>(values, index));
    } else if constexpr (L == Layout::single) {
        return static_cast<double>(load<float>(values, index));
    } else {
        return load<double>(values, index);
    }
}

// The value of decimal cell `index`, a two's complement integer of the layout's width (in
// little-endian order, as every buffer here) divided by 10^`scale`, correctly rounded.
template <Layout L>
SLOPPY_ALWAYS_INLINE double decimal_at(const void* values, std::int64_t index,
                                       std::int32_t scale) noexcept {
    constexpr std::int64_t width = decimal_width(L);
    // The common case, without a branch on the sign: an integer of at most 53 bits and a
    // scale within the exact powers of ten, so that the one rounding of the division (or
    // product) is the right one.
    std::int64_t low = 0;
    bool narrow = true;
    if constexpr (width == 4) {
        low = load<std::int32_t>(values, index);
    } else {
        const char* const cell = static_cast<const char*>(values) + index * width;
        low = load<std::int64_t>(cell, 0);
        for (std::int64_t limb = 1; limb < width / 8; ++limb) {
            narrow = narrow && load<std::int64_t>(cell, limb) == (low >> 63);
        }
    }
    constexpr std::int64_t exact_limit = std::int64_t{1} << 53;
    if (narrow && low >= -exact_limit && low <= exact_limit && scale >= -22 && scale <= 22) {
        const auto whole = static_cast<double>(low);
        return scale >= 0 ? whole / sloppy::exact_powers_of_ten[scale]
                          : whole * sloppy::exact_powers_of_ten[-scale];
    }
    if constexpr (width <= 8) {
        using Integer = std::conditional_t<width == 4, std::int32_t, std::int64_t>;
        const auto integer = static_cast<std::int64_t>(load<Integer>(values, index));
        // The magnitude of INT64_MIN is 2^63, which the unsigned negation gives.
        const std::uint64_t magnitude = integer < 0 ? 0 - static_cast<std::uint64_t>(integer)
                                                    : static_cast<std::uint64_t>(integer);
        const double value =
            sloppy::scaled_integer_to_binary64(&magnitude, 1, -std::int64_t{scale});
        return integer < 0 ? -value : value;
    } else {
        constexpr std::size_t count = width / 8;
        std::uint64_t limbs[count];
        std::memcpy(limbs, static_cast<const char*>(values) + index * width, sizeof limbs);
        const bool negative = (limbs[count - 1] >> 63) != 0;
        if (negative) {
            // Two's complement negation: invert, then add one with its carry.
            unsigned carry = 1;
            for (std::uint64_t& limb : limbs) {
                limb = ~limb + carry;
                carry = carry != 0 && limb == 0 ? 1 : 0;
            }
        }
        const double value = sloppy::scaled_integer_to_binary64(limbs, count, -std::int64_t{scale});
        return negative ? -value : value;
    }
}

// The index of dictionary cell `index`, widened; unsigned 64-bit indices above the int64
// range come out negative, and so out of range.
template <Layout L>
SLOPPY_ALWAYS_INLINE std::int64_t index_at(const void* values, std::int64_t index) noexcept {
    if constexpr (L == Layout::uint64) {
        return static_cast<std::int64_t>(load<std::uint64_t>(values, index));
    } else {
        return static_cast<std::int64_t>(number_at<L>(values, index));
    }
}

// Where the cells of one range go: `out` from its first cell on, and the bitmap from bit `bit`.
struct Output {
    double* out;
    std::uint8_t* validity;
    std::int64_t bit;
    std::int64_t missing_cells = 0;

    SLOPPY_ALWAYS_INLINE void put(std::int64_t slot, CellValue cell) noexcept {
        put_cell(out[slot], validity, bit + slot, cell);
        missing_cells += cell.present ? 0 : 1;
    }
};

template <Layout L>
std::int64_t convert_each(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                          std::int64_t end, Output output, CellFault& fault) noexcept {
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

// Whether the offsets of `count` cells from `offsets` on are in order and within the array's
// first and last offsets: every cell passes the check convert_each makes of it.
template <class Offset>
bool offsets_in_order(const void* offsets, std::int64_t count, std::int64_t first_offset,
                      std::int64_t last_offset) noexcept {
    // Pairs read independently, so that the loop takes whole vectors of them.
    unsigned out_of_order = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        out_of_order |=
            static_cast<unsigned>(load<Offset>(offsets, i + 1) < load<Offset>(offsets, i));
    }
    return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset &&
           load<Offset>(offsets, count) <= last_offset;
}

// Text cells, 64 at a time: each block's offsets are checked before
// any of its cells is read, and a block that fails is left to convert_each, which finds and
// reports its first faulty cell.
template <Layout L>
std::int64_t convert_text_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end, Output output,
                                 CellFault& fault) noexcept {
    using Offset = OffsetOf<L>;
    const std::int64_t base = reader.offset;
    for (std::int64_t block = begin; block < end; block += 64) {
        const std::int64_t count = std::min<std::int64_t>(64, end - block);
        const std::int64_t slot = block - begin;
        const void* const offsets =
            static_cast<const char*>(reader.values) + (base + block) * std::int64_t{sizeof(Offset)};
        if (!offsets_in_order<Offset>(offsets, count, reader.first_offset, reader.last_offset))
            [[unlikely]] {
            return convert_each<L>(
                reader, rules, block, end,
                {output.out + slot, output.validity, output.bit + slot, output.missing_cells},
                fault);
        }
        const auto cells = static_cast<std::size_t>(count);
        std::uint64_t present =
            rules.reading.is_default()
                ? sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot)
                : sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot, rules.reading);
        if (reader.validity != nullptr) {
            const std::uint64_t valid = bits_from(reader.validity, base + block, count);
            // Null cells were read like the others (their offsets are checked all the same)
            // and are missing whatever they hold.
            for (std::uint64_t nulls = present & ~valid; nulls != 0; nulls &= nulls - 1) {
                output.out[slot + std::countr_zero(nulls)] = missing_value;
            }
            present &= valid;
        }
        set_bits(output.validity, output.bit + slot, present, count);
        output.missing_cells += count - std::popcount(present);
    }
    return output.missing_cells;
}

template <Layout L>
std::int64_t convert_layout(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                            std::int64_t end, Output output, CellFault& fault) noexcept {
    // Without a data buffer every cell is empty, and convert_each takes care of that.
    if constexpr (has_offsets(L)) {
        if (reader.data != nullptr) {
            return convert_text_blocks<L>(reader, rules, begin, end, output, fault);
        }
    }
    return convert_each<L>(reader, rules, begin, end, output, fault);
}

}  // namespace

std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept {
    const Output output{out, validity, bit};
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

namespace {

// The entry that dictionary cell `index` (counted from the buffers' start) refers to.
std::int64_t entry_at(const ChunkReader& reader, std::int64_t index) noexcept {
    switch (reader.layout) {
        case Layout::int8:
            return index_at<Layout::int8>(reader.values, index);
        case Layout::uint8:
            return index_at<Layout::uint8>(reader.values, index);
        case Layout::int16:
            return index_at<Layout::int16>(reader.values, index);
        case Layout::uint16:
            return index_at<Layout::uint16>(reader.values, index);
        case Layout::int32:
            return index_at<Layout::int32>(reader.values, index);
        case Layout::uint32:
            return index_at<Layout::uint32>(reader.values, index);
        case Layout::int64:
            return index_at<Layout::int64>(reader.values, index);
        default:
            return index_at<Layout::uint64>(reader.values, index);
    }
}

// The text of cell `i` of a text layout, or of the entry a dictionary cell refers to, in an
// array whose conversion found no fault; false for a null cell and any other layout.
bool text_at(const ChunkReader& reader, std::int64_t i, std::string_view& text) noexcept {
    const std::int64_t index = reader.offset + i;
    if (reader.validity != nullptr && !bit_at(reader.validity, index)) {
        return false;
    }
    if (reader.dictionary) {
        return text_at(reader.entries->source, entry_at(reader, index), text);
    }
    switch (reader.layout) {
        case Layout::utf8:
        case Layout::large_utf8: {
            const bool narrow = reader.layout == Layout::utf8;
            const std::int64_t first = narrow ? load<std::int32_t>(reader.values, index)
                                              : load<std::int64_t>(reader.values, index);
            const std::int64_t last = narrow ? load<std::int32_t>(reader.values, index + 1)
                                             : load<std::int64_t>(reader.values, index + 1);
            text = std::string_view(reader.data == nullptr ? "" : reader.data + first,
                                    static_cast<std::size_t>(last - first));
            return true;
        }
        case Layout::utf8_view: {
            const char* view = static_cast<const char*>(reader.values) + index * 16;
            const auto size = load<std::int32_t>(view, 0);
            if (size <= 12) {
                text = std::string_view(view + 4, static_cast<std::size_t>(size));
            } else {
                const auto buffer = load<std::int32_t>(view, 2);
                const auto start = load<std::int32_t>(view, 3);
                text = std::string_view(static_cast<const char*>(reader.variadic[buffer]) + start,
                                        static_cast<std::size_t>(size));
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

std::int64_t first_unread_text(const ChunkReader& reader, const std::uint8_t* validity,
                               std::int64_t bit, std::string_view& text) noexcept {
    for (std::int64_t i = 0; i < reader.length; ++i) {
        if (!bit_at(validity, bit + i) && text_at(reader, i, text) && !is_blank(text)) {
            return i;
        }
    }
    return -1;
}

Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept {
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
    if (chunk < 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %s at entry %lld of the dictionary", what,
                               static_cast<long long>(fault.cell));
    }
    return Status::failure(Problem::value, "malformed Arrow column: %s at cell %lld of chunk %lld",
                           what, static_cast<long long>(fault.cell), static_cast<long long>(chunk));
}

}  // namespace columns
