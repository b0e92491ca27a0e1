// Structural checks of imported Arrow arrays and the conversion of their cells.
#include "arrow_column.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace columns {

// printf-style, so that each check words its own message without allocating.
// NOLINTNEXTLINE(modernize-avoid-variadic-functions)
Status Status::failure(Problem problem, const char* format, ...) noexcept {
    // vsnprintf cuts the text at the size of `message` and ends it with a NUL, so a long text
    // shortens the message instead of overrunning it.
    Status status;
    status.problem = problem;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(status.message, sizeof status.message, format, arguments);
    va_end(arguments);
    return status;
}

DictionaryValues::~DictionaryValues() {
    // Either array may still be null, when the column had no dictionary or an allocation failed;
    // free accepts that.
    std::free(values);
    std::free(present);
}

namespace {

using Problem = Status::Problem;

// Buffers need not be aligned for their type, so every element is read through memcpy, which
// compiles to a plain load.
template <class T>
SLOPPY_ALWAYS_INLINE T load(const void* buffer, std::int64_t index) noexcept {
    T value;
    std::memcpy(&value,
                static_cast<const char*>(buffer) + index * static_cast<std::int64_t>(sizeof(T)),
                sizeof(T));
    return value;
}

// Whether `count` bytes from `start` lie within the first `extent` bytes of a buffer. Every
// bound of a cell is checked through this, which cannot overflow for any int64 values, however
// close to the limits of their types the producer's offsets and sizes are.
constexpr bool fits(std::int64_t start, std::int64_t count, std::int64_t extent) noexcept {
    // `start` is placed between 0 and `extent` first, so the subtraction cannot overflow, while
    // start + count could. With an extent of 100, 16 bytes from 84 fit (16 <= 16) and 16 from 85
    // do not (16 > 15).
    return start >= 0 && count >= 0 && start <= extent && count <= extent - start;
}

// The short-cell reader may load sixteen bytes from a cell's start.
constexpr std::int64_t padded_read = 16;

SLOPPY_ALWAYS_INLINE bool bit_at(const std::uint8_t* bits, std::int64_t index) noexcept {
    // Arrow bitmaps count from the least significant bit of each byte: index 10 is bit 2 of byte
    // 1.
    return ((bits[index >> 3] >> (index & 7)) & 1) != 0;
}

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
        // Prefixes are compared because some formats carry parameters after them: "tsu:UTC" is
        // still a timestamp. None of these prefixes begins another, so their order does not
        // matter.
        if (format.starts_with(name.prefix)) {
            return name.name;
        }
    }
    return "unknown";
}

// The layout of a plain (not dictionary) format, or false.
bool layout_of(std::string_view format, Layout& layout) noexcept {
    struct Entry {
        std::string_view format;
        Layout layout;
    };
    static constexpr Entry entries[] = {
        {"n", Layout::null},       {"u", Layout::utf8},    {"U", Layout::large_utf8},
        {"vu", Layout::utf8_view}, {"b", Layout::boolean}, {"c", Layout::int8},
        {"C", Layout::uint8},      {"s", Layout::int16},   {"S", Layout::uint16},
        {"i", Layout::int32},      {"I", Layout::uint32},  {"l", Layout::int64},
        {"L", Layout::uint64},     {"e", Layout::half},    {"f", Layout::single},
        {"g", Layout::double_},
    };
    for (const Entry& entry : entries) {
        // The whole string must match, so a format with anything after these letters is refused.
        // `layout` is then left unchanged.
        if (format == entry.format) {
            layout = entry.layout;
            return true;
        }
    }
    return false;
}

bool is_integer(Layout layout) noexcept {
    // Relies on the enum keeping the integer layouts together, int8 first and uint64 last, with no
    // other layout between them. read_schema uses this to decide which formats may be dictionary
    // indices.
    return layout >= Layout::int8 && layout <= Layout::uint64;
}

Status unreadable_type(const char* format) noexcept {
    return Status::failure(Problem::type,
                           "parse_column() reads Arrow columns of text or numbers, not of type "
                           "%s (format string '%.40s')",
                           type_name(format), format);
}

// The buffers each layout has, validity included.
std::int64_t buffer_count(Layout layout) noexcept {
    // Text has validity, offsets and data; the numeric layouts have validity and values. Views
    // land in the default too, but check_plain holds them to a minimum of 3 and does not use this
    // count.
    switch (layout) {
        case Layout::null:
            return 0;
        case Layout::utf8:
        case Layout::large_utf8:
            return 3;
        default:
            return 2;
    }
}

double half_to_double(std::uint16_t bits) noexcept {
    // A half has a sign bit, 5 exponent bits and 10 fraction bits. A normal one is (1024 +
    // fraction) * 2^(exponent - 25): 0xC100 has exponent 16 and fraction 256, so 1280 * 2^-9 =
    // 2.5, negated to -2.5. Exponent 0 has no implied leading 1 and counts in steps of 2^-24. The
    // sign is put on last, so that negative zero and negative infinity come out right.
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

// A missing cell holds NaN in the output, but so may a present cell of a floating-point column:
// the bitmap, not the value, tells them apart.
constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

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
        // A double holds every integer only up to 2^53. Larger ones are rounded, so
        // 9007199254740993 becomes 9007199254740992; the same goes for uint64.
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

// The index of dictionary cell `index`, widened; unsigned 64-bit indices above the int64
// range come out negative, and so out of range.
template <Layout L>
SLOPPY_ALWAYS_INLINE std::int64_t index_at(const void* values, std::int64_t index) noexcept {
    if constexpr (L == Layout::uint64) {
        // An index of 2^64 - 1 becomes -1 here, which convert_each refuses as below 0.
        return static_cast<std::int64_t>(load<std::uint64_t>(values, index));
    } else {
        return static_cast<std::int64_t>(number_at<L>(values, index));
    }
}

// The conversion loop of one layout. `Cell(i, value)` gives cell i's value and whether it is
// present, or a fault.
struct Output {
    // `out` points at the slot of the range's first cell, while `validity` is the bitmap of the
    // whole output and `bit` the position of slot 0 in it. The struct is passed by value, so a
    // callee's count reaches its caller only as the return value; it goes on from the
    // `missing_cells` it was given.
    double* out;
    std::uint8_t* validity;
    std::int64_t bit;
    std::int64_t missing_cells = 0;

    SLOPPY_ALWAYS_INLINE void put(std::int64_t slot, CellValue cell) noexcept {
        out[slot] = cell.present ? cell.value : missing_value;
        const std::int64_t position = bit + slot;
        // Bits are only ever set, so the bitmap has to be zeroed beforehand. With `bit` 64, slot 3
        // is position 67, which is bit 3 of byte 8.
        validity[position >> 3] = static_cast<std::uint8_t>(
            validity[position >> 3] | static_cast<unsigned>(cell.present) << (position & 7));
        missing_cells += cell.present ? 0 : 1;
    }
};

template <Layout L>
std::int64_t convert_each(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                          std::int64_t end, Output output, CellFault& fault) noexcept {
    // `begin`, `end` and the cell number in a fault count from the array's first cell. Reads of
    // the validity and values buffers add the array's offset on top, since a sliced array shares
    // the buffers of the whole.
    const std::int64_t base = reader.offset;
    const std::uint8_t* const validity = reader.validity;
    const auto valid = [&](std::int64_t i) noexcept {
        return validity == nullptr || bit_at(validity, base + i);
    };
    const auto fail = [&](CellFault::Kind kind, std::int64_t i) noexcept {
        // Cells before the faulty one are already written and counted. The caller learns of the
        // fault from `fault`, not from the returned count.
        fault = {kind, i};
        return output.missing_cells;
    };
    for (std::int64_t i = begin; i < end; ++i) {
        const std::int64_t slot = i - begin;
        if constexpr (L == Layout::null) {
            output.put(slot, {});
        } else if constexpr (L == Layout::utf8 || L == Layout::large_utf8) {
            using Offset = std::conditional_t<L == Layout::utf8, std::int32_t, std::int64_t>;
            const auto first = static_cast<std::int64_t>(load<Offset>(reader.values, base + i));
            const auto last = static_cast<std::int64_t>(load<Offset>(reader.values, base + i + 1));
            // Within the array's first and last offsets, as well as in order: a cell may be
            // read before another thread comes to the fault, so each cell is checked alone.
            if (last < first || first < reader.first_offset || last > reader.last_offset)
                [[unlikely]] {
                return fail(CellFault::Kind::offsets_decrease, i);
            }
            // Validity comes after the offset check, so a null cell with bad offsets is a fault
            // here, just as it is for the block path.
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
            // A null view is not read at all, so whatever its sixteen bytes hold raises no fault.
            if (!valid(i)) {
                output.put(slot, {});
                continue;
            }
            // A view has its length in bytes 0 to 3. A text of up to 12 bytes follows from byte 4;
            // for a longer one, bytes 8 to 11 give the buffer number and 12 to 15 the start within
            // that buffer, which are elements 2 and 3 of the int32 loads below.
            const char* view = static_cast<const char*>(reader.values) + (base + i) * 16;
            const auto size = load<std::int32_t>(view, 0);
            if (size <= 12) {
                // A negative length also passes the test for an inline text, so it has to be
                // caught before the cast to size_t turns it into a huge one.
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
            // The buffer number must be in range before it indexes the sizes and the pointers
            // below.
            if (buffer < 0 || buffer >= reader.variadic_count) [[unlikely]] {
                return fail(CellFault::Kind::view_buffer, i);
            }
            const auto buffer_size = load<std::int64_t>(reader.variadic_sizes, buffer);
            if (!fits(start, size, buffer_size) || reader.variadic[buffer] == nullptr)
                [[unlikely]] {
                return fail(CellFault::Kind::view_range, i);
            }
            // The text itself fits, but a sixteen-byte load from its start may not. In a buffer of
            // 100 bytes, a text of 13 from 85 ends at 98, while the load would end at 101, so that
            // cell goes to read_text.
            const char* bytes = static_cast<const char*>(reader.variadic[buffer]) + start;
            const std::string_view text(bytes, static_cast<std::size_t>(size));
            output.put(slot, fits(start, padded_read, buffer_size)
                                 ? read_padded_text(rules, text)
                                 : read_text(rules, text));
        } else {
            if (reader.dictionary) {
                // The index under a null may be anything, so the cell is settled before its index
                // is looked at.
                if (!valid(i)) {
                    output.put(slot, {});
                    continue;
                }
                const std::int64_t entry = index_at<L>(reader.values, base + i);
                // The length stays 0 until convert_dictionary has finished, so indices read too
                // early fault at the first valid cell instead of picking up unconverted values.
                if (entry < 0 || entry >= reader.entries->length) [[unlikely]] {
                    return fail(CellFault::Kind::dictionary_index, i);
                }
                output.put(slot,
                           {reader.entries->values[entry], reader.entries->present[entry] != 0});
            } else {
                // The number is loaded even under a null; put() then stores missing_value in its
                // place.
                output.put(slot, {number_at<L>(reader.values, base + i), valid(i)});
            }
        }
    }
    return output.missing_cells;
}

// Bits [start, start + count) of `bits` as the low bits of a word, count at most 64; reads only
// the bytes holding them.
std::uint64_t bits_from(const std::uint8_t* bits, std::int64_t start, std::int64_t count) noexcept {
    // With start 13 and count 5, byte 1 is shifted right by 5 and gives the first 3 bits; byte 2
    // goes in from bit 3 on, and the mask 0x1F drops what lies beyond the fifth. An unaligned
    // range of 64 bits takes nine bytes, the surplus of the last falling off the top of the word.
    const std::uint8_t* byte = bits + (start >> 3);
    const auto shift = static_cast<unsigned>(start & 7);
    std::uint64_t word = *byte >> shift;
    for (std::int64_t taken = 8 - shift; taken < count; taken += 8) {
        word |= std::uint64_t{*++byte} << taken;
    }
    // Shifting a 64-bit value by 64 is undefined, so a full word is returned without a mask.
    return count == 64 ? word : word & ((std::uint64_t{1} << count) - 1);
}

// Sets bits [start, start + count) of `bits` where `word`'s low bits are set, count at most 64
// and `word` clear from bit `count` on; writes only the bytes holding them, so that a
// neighbouring range's bytes are left to whoever converts it.
void set_bits(std::uint8_t* bits, std::int64_t start, std::uint64_t word,
              std::int64_t count) noexcept {
    std::uint8_t* byte = bits + (start >> 3);
    // With start 13, count 5 and word 10110 in binary, the low three bits 110 go to bits 5 to 7 of
    // byte 1, and the remaining 10 to bits 0 and 1 of byte 2. Bits already in a shared byte are
    // kept by the OR, which matters where one chunk of a column ends and the next begins in the
    // middle of a byte.
    const auto shift = static_cast<unsigned>(start & 7);
    *byte = static_cast<std::uint8_t>(*byte | word << shift);
    word >>= 8 - shift;
    for (std::int64_t done = 8 - shift; done < count; done += 8) {
        ++byte;
        *byte = static_cast<std::uint8_t>(*byte | word);
        word >>= 8;
    }
}

// Whether the offsets of `count` cells from `offsets` on are in order and within the array's
// first and last offsets: every cell passes the check convert_each makes of it.
template <class Offset>
bool offsets_in_order(const void* offsets, std::int64_t count, std::int64_t first_offset,
                      std::int64_t last_offset) noexcept {
    // Pairs read independently, so that the loop takes whole vectors of them.
    unsigned out_of_order = 0;
    // Reads count + 1 offsets, as the end of the last cell is one too. The results are gathered
    // without leaving early, since a branch in the loop would stand in the way of vectors.
    for (std::int64_t i = 0; i < count; ++i) {
        out_of_order |=
            static_cast<unsigned>(load<Offset>(offsets, i + 1) < load<Offset>(offsets, i));
    }
    // Once every pair is in order, testing the two ends covers all the offsets between them.
    return out_of_order == 0 && load<Offset>(offsets, 0) >= first_offset &&
           load<Offset>(offsets, count) <= last_offset;
}

// Text cells, 64 at a time: each block's offsets are checked before
// any of its cells is read, and a block that fails is left to convert_each, which finds and
// reports its first faulty cell.
template <class Offset>
std::int64_t convert_text_blocks(const ChunkReader& reader, const CellRules& rules,
                                 std::int64_t begin, std::int64_t end, Output output,
                                 CellFault& fault) noexcept {
    constexpr Layout layout = sizeof(Offset) == 4 ? Layout::utf8 : Layout::large_utf8;
    const std::int64_t base = reader.offset;
    for (std::int64_t block = begin; block < end; block += 64) {
        const std::int64_t count = std::min<std::int64_t>(64, end - block);
        const std::int64_t slot = block - begin;
        // Untyped on purpose: the offsets may be unaligned, so no Offset pointer is formed from
        // them.
        const void* const offsets =
            static_cast<const char*>(reader.values) + (base + block) * std::int64_t{sizeof(Offset)};
        if (!offsets_in_order<Offset>(offsets, count, reader.first_offset, reader.last_offset))
            [[unlikely]] {
            // Takes over from this block on, with the slot, the bit and the count so far moved
            // along. Although `end` is that of the whole range, it stops within this block:
            // whichever test failed above, at least one of the block's cells fails the same test
            // there.
            return convert_each<layout>(
                reader, rules, block, end,
                {output.out + slot, output.validity, output.bit + slot, output.missing_cells},
                fault);
        }
        const auto cells = static_cast<std::size_t>(count);
        // One bit a cell, the lowest for the first, set where the cell is present. The values go
        // straight to their slots, and tumbol's own rules take the call without options.
        std::uint64_t present =
            rules.reading.is_default()
                ? sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot)
                : sloppy::read_cells<Offset>(reader.data, reader.last_offset, offsets, cells,
                                             output.out + slot, rules.reading);
        if (reader.validity != nullptr) {
            // Only nulls that were read as present need their value replaced. If `present` is 1011
            // in binary and `valid` 0110, nulls is 1001: slots 0 and 3 get NaN, `present` becomes
            // 0010, and of four cells three count as missing.
            const std::uint64_t valid = bits_from(reader.validity, base + block, count);
            // Null cells were read like the others (their offsets are checked all the same)
            // and are missing whatever they hold.
            for (std::uint64_t nulls = present & ~valid; nulls != 0; nulls &= nulls - 1) {
                // countr_zero gives the lowest null left, and the loop's step nulls & (nulls - 1)
                // clears just that bit.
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
    if constexpr (L == Layout::utf8 || L == Layout::large_utf8) {
        // Text with a data buffer goes in blocks of 64; everything else, views and dictionary
        // indices included, goes cell by cell.
        if (reader.data != nullptr) {
            using Offset = std::conditional_t<L == Layout::utf8, std::int32_t, std::int64_t>;
            return convert_text_blocks<Offset>(reader, rules, begin, end, output, fault);
        }
    }
    return convert_each<L>(reader, rules, begin, end, output, fault);
}

// Checks the buffers of `array` for `layout` and fills `reader`, but for a dictionary.
Status check_plain(const ArrowArray& array, Layout layout, ChunkReader& reader) noexcept {
    // The checks go from the struct's own fields to the buffer list and then to the buffers, each
    // step relying on the ones before it. Faults in single cells are left to the conversion, which
    // visits the cells anyway.
    if (array.release == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the array was already released");
    }
    // `length` is non-negative by the time it is subtracted, so the subtraction cannot overflow.
    // The bound keeps (offset + length) * 16 within int64, which convert_each needs when it steps
    // through sixteen-byte views.
    if (array.length < 0 || array.offset < 0 ||
        array.offset > std::numeric_limits<std::int64_t>::max() / 16 - array.length) {
        return Status::failure(
            Problem::value, "malformed Arrow column: length %lld and offset %lld are out of range",
            static_cast<long long>(array.length), static_cast<long long>(array.offset));
    }
    // A count of -1 means that the producer did not count the nulls, so it must pass.
    if (array.null_count < -1 || array.null_count > array.length) {
        return Status::failure(
            Problem::value, "malformed Arrow column: null count %lld of %lld cells",
            static_cast<long long>(array.null_count), static_cast<long long>(array.length));
    }
    if (array.n_children != 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %lld children where none are expected",
                               static_cast<long long>(array.n_children));
    }
    const std::int64_t expected = buffer_count(layout);
    if (layout == Layout::utf8_view ? array.n_buffers < 3 : array.n_buffers != expected) {
        return Status::failure(
            Problem::value, "malformed Arrow column: %lld buffers where %s%lld are expected",
            static_cast<long long>(array.n_buffers), layout == Layout::utf8_view ? "at least " : "",
            static_cast<long long>(layout == Layout::utf8_view ? 3 : expected));
    }
    if (array.n_buffers > 0 && array.buffers == nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: the buffer list is missing");
    }
    // The same reader may have served another array; nothing of that one, its dictionary flag
    // included, may survive.
    reader = {};
    reader.layout = layout;
    reader.length = array.length;
    reader.offset = array.offset;
    // An empty array may come with null buffers, so it is done before any of them is looked at.
    // The pointers stay null, and with no cells to convert nothing reads them.
    if (layout == Layout::null || array.length == 0) {
        return {};
    }
    reader.validity = static_cast<const std::uint8_t*>(array.buffers[0]);
    // An uncounted column (-1) without a bitmap is taken as all valid. A count above zero with no
    // bitmap cannot be honoured, since nothing says which cells are null.
    if (reader.validity == nullptr && array.null_count > 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %lld null cells but no validity buffer",
                               static_cast<long long>(array.null_count));
    }
    if (array.null_count == 0) {
        reader.validity = nullptr;  // an all-valid column may still carry a bitmap
    }
    reader.values = array.buffers[1];
    if (reader.values == nullptr) {
        return Status::failure(Problem::value, "malformed Arrow column: the %s buffer is missing",
                               layout == Layout::utf8 || layout == Layout::large_utf8 ? "offsets"
                               : layout == Layout::utf8_view                          ? "views"
                                                                                      : "values");
    }
    if (layout == Layout::utf8 || layout == Layout::large_utf8) {
        // One offset more than there are cells: for offset 2 and length 3 these are entries 2 and
        // 5. Only the two ends are read here. A column whose last offset lies below its first gets
        // past this function, but each of its cells then fails the test in convert_each.
        const std::int64_t first = layout == Layout::utf8
                                       ? load<std::int32_t>(reader.values, array.offset)
                                       : load<std::int64_t>(reader.values, array.offset);
        const std::int64_t last =
            layout == Layout::utf8 ? load<std::int32_t>(reader.values, array.offset + array.length)
                                   : load<std::int64_t>(reader.values, array.offset + array.length);
        if (first < 0) {
            return Status::failure(Problem::value, "malformed Arrow column: negative offset %lld",
                                   static_cast<long long>(first));
        }
        reader.first_offset = first;
        reader.last_offset = last;
        reader.data = static_cast<const char*>(array.buffers[2]);
        // A null data buffer is accepted when the offsets span no bytes, as in a column of empty
        // texts.
        if (reader.data == nullptr && last > first) {
            return Status::failure(Problem::value,
                                   "malformed Arrow column: the data buffer is missing");
        }
    }
    if (layout == Layout::utf8_view) {
        // The list is validity, views, the data buffers, then their sizes: six buffers mean three
        // of data, at 2 to 4, with the sizes at 5. With three buffers there is no data, every text
        // must be inline, and the sizes are never read.
        reader.variadic_count = array.n_buffers - 3;
        reader.variadic = array.buffers + 2;
        reader.variadic_sizes = array.buffers[array.n_buffers - 1];
        if (reader.variadic_count > 0 && reader.variadic_sizes == nullptr) {
            return Status::failure(
                Problem::value,
                "malformed Arrow column: the sizes of the view buffers are missing");
        }
        for (std::int64_t i = 0; i < reader.variadic_count; ++i) {
            // Found here, a negative size is reported for its buffer; otherwise it would show up
            // as a range fault in whichever cell used it first.
            if (load<std::int64_t>(reader.variadic_sizes, i) < 0) {
                return Status::failure(
                    Problem::value, "malformed Arrow column: view buffer %lld has a negative size",
                    static_cast<long long>(i));
            }
        }
    }
    return {};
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
    // Starts from the defaults, since a plain schema sets nothing but the layout. After a failure
    // `type` may be partly filled and is not to be used.
    type = {};
    if (schema.dictionary == nullptr) {
        if (!layout_of(schema.format, type.layout)) {
            return unreadable_type(schema.format);
        }
        return {};
    }
    type.dictionary = true;
    // In a dictionary column the outer format describes the indices and the inner one the values:
    // "i" over "u" is int32 indices into text. Floating-point and boolean formats have a layout
    // but cannot be indices, hence the second test.
    if (!layout_of(schema.format, type.layout) || !is_integer(type.layout)) {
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
    // Values that are themselves a dictionary are refused before their format is looked up, as
    // that format would be an integer one and pass for plain numbers.
    if (values.dictionary != nullptr || !layout_of(values.format, type.value_layout)) {
        return unreadable_type(values.dictionary != nullptr ? "dictionary" : values.format);
    }
    return {};
}

Status check_array(const ArrowArray& array, const ColumnType& type, ChunkReader& reader,
                   DictionaryValues& entries) noexcept {
    Status status = check_plain(array, type.layout, reader);
    // The schema and the array must agree on whether there is a dictionary: here a plain column
    // must not carry one, and below a dictionary column must.
    if (!status.ok() || !type.dictionary) {
        if (status.ok() && array.dictionary != nullptr) {
            return Status::failure(Problem::value,
                                   "malformed Arrow column: a dictionary on a plain column");
        }
        return status;
    }
    reader.dictionary = true;
    // The reader borrows `entries`, so one object must stay in place until the last index is read,
    // and cannot serve two chunks with different dictionaries at once.
    reader.entries = &entries;
    if (array.dictionary == nullptr) {
        return Status::failure(Problem::value, "malformed Arrow column: the dictionary is missing");
    }
    status = check_plain(*array.dictionary, type.value_layout, entries.source);
    if (!status.ok()) {
        return status;
    }
    if (array.dictionary->dictionary != nullptr) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: a dictionary inside the dictionary");
    }
    const auto size = static_cast<std::size_t>(entries.source.length);
    // `entries` may hold the arrays of an earlier dictionary. The 8 spare bytes keep the requests
    // above zero, so null means failure even for an empty dictionary. `present` has a byte for
    // each entry although conversion first fills it as a bitmap, and it is zeroed because
    // conversion only sets bits.
    std::free(entries.values);
    std::free(entries.present);
    entries.values = static_cast<double*>(std::malloc(size * sizeof(double) + 8));
    entries.present = static_cast<std::uint8_t*>(std::calloc(size + 8, 1));  // unpacked later
    entries.length = 0;
    if (entries.values == nullptr || entries.present == nullptr) {
        return Status::failure(Problem::memory, "out of memory for a dictionary of %lld values",
                               static_cast<long long>(entries.source.length));
    }
    return {};
}

std::int64_t convert_cells(const ChunkReader& reader, const CellRules& rules, std::int64_t begin,
                           std::int64_t end, double* out, std::uint8_t* validity, std::int64_t bit,
                           CellFault& fault) noexcept {
    // Turns the layout known at run time into a template argument once a call, so that the loops
    // have no switch for each cell. `out` is where cell `begin` goes, while `bit` is that cell's
    // position in the bitmap. A dictionary column comes in with the layout of its indices.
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
    }
    // Not reached for any named layout: each case returns.
    return 0;
}

Status fault_status(const CellFault& fault, std::int64_t chunk) noexcept {
    // Stands for a kind the switch does not know; the known ones replace it.
    const char* what = "a cell is malformed";
    switch (fault.kind) {
        case CellFault::Kind::none:
            return {};
        case CellFault::Kind::offsets_decrease:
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
    // A negative chunk is convert_dictionary's way of saying that the cell is an entry of the
    // dictionary, not a cell of the column.
    if (chunk < 0) {
        return Status::failure(Problem::value,
                               "malformed Arrow column: %s at entry %lld of the dictionary", what,
                               static_cast<long long>(fault.cell));
    }
    return Status::failure(Problem::value, "malformed Arrow column: %s at cell %lld of chunk %lld",
                           what, static_cast<long long>(fault.cell), static_cast<long long>(chunk));
}

}  // namespace columns

#include "parallel.hpp"

namespace columns {

namespace {

// Each part covers whole bytes of the output bitmap, so no two threads write the same byte.
constexpr std::int64_t part_granule = 64;
// Below this many cells a part costs more to start than it saves.
constexpr std::int64_t cells_per_thread = 1 << 15;

}  // namespace

unsigned threads_for(std::int64_t cells, unsigned threads) noexcept {
    // Rounded up, so 100 cells make 2 granules and get no more than 2 threads, however many were
    // asked for.
    const std::int64_t granules = (cells + part_granule - 1) / part_granule;
    std::int64_t wanted = threads;
    if (threads == 0) {
        // Left to choose, 100000 cells give 100000 / 32768 = 3 threads if there are that many
        // cores, and fewer than 32768 cells give one. A count the caller names is not held to this
        // share, only to the limits below.
        wanted = std::min<std::int64_t>(available_cores(), cells / cells_per_thread);
    }
    wanted = std::min<std::int64_t>({wanted, granules, 256});
    // An empty column, or a small one with the count left open, comes out as 0 above. At least 1
    // is returned, since convert_slice divides by the number of parts.
    return wanted < 1 ? 1U : static_cast<unsigned>(wanted);
}

namespace {

// Cells [first, last) of the column, on `parts` threads; `first` is a multiple of the granule.
std::int64_t convert_slice(const ChunkReader* chunks, const std::int64_t* starts,
                           std::int64_t chunk_count, const CellRules& rules, unsigned parts,
                           std::int64_t first, std::int64_t last, double* out,
                           std::uint8_t* validity, ColumnFault& fault) noexcept {
    // Both divisions round up. For 1000 cells in 3 parts the step is 334, then 384, giving 0 to
    // 384, 384 to 768 and 768 to 1000. As `first` is a multiple of 64 too, every part starts on a
    // byte of its own in the bitmap.
    std::int64_t step = (last - first + parts - 1) / parts;
    step = (step + part_granule - 1) / part_granule * part_granule;

    struct Result {
        std::int64_t missing = 0;
        ColumnFault fault;
    };
    // As large as the cap in threads_for, so `parts` has to come from there. Each part writes only
    // its own element, and they are read once run_parts has returned.
    Result results[256];
    auto work = [&](unsigned part) noexcept {
        // Rounding the step up can leave the last parts with nothing: 320 cells in 4 parts have a
        // step of 128, so the fourth begins and ends at 320, and its loop does not run.
        const std::int64_t begin = std::min(last, first + part * step);
        const std::int64_t end = std::min(last, begin + step);
        Result& result = results[part];
        // The chunk holding `begin`: the last one starting at or before it.
        std::int64_t chunk = std::upper_bound(starts, starts + chunk_count, begin) - starts - 1;
        // `starts` has one entry more than there are chunks, the last being the total, so
        // starts[chunk + 1] exists for the last chunk too. Where empty chunks share a start, the
        // search took the last of them: for starts 0, 5, 5, 9, cell 5 is in chunk 2.
        for (std::int64_t cell = begin; cell < end && chunk < chunk_count; ++chunk) {
            const std::int64_t chunk_end = std::min(end, starts[chunk + 1]);
            // An empty chunk in the middle of the part ends where it starts and is passed over.
            if (chunk_end <= cell) {
                continue;
            }
            CellFault cell_fault;
            // The range is given relative to the chunk, but the output position relative to the
            // column: `out` moves to the cell, and the bitmap stays whole with `cell` as the bit
            // to start from.
            result.missing +=
                convert_cells(chunks[chunk], rules, cell - starts[chunk], chunk_end - starts[chunk],
                              out + cell, validity, cell, cell_fault);
            // Ends this part only. The others run on to their own end or fault, so that an earlier
            // part can still report an earlier fault.
            if (cell_fault.kind != CellFault::Kind::none) {
                result.fault = {cell_fault, chunk};
                return;
            }
            cell = chunk_end;
        }
    };
    run_parts(parts, work);
    std::int64_t missing = 0;
    for (unsigned part = 0; part < parts; ++part) {
        missing += results[part].missing;
        // Each part stops at its first fault, so the one kept here is the first of the slice,
        // whatever order the threads ran in. It relies on `fault.chunk` being negative as long as
        // nothing is wrong.
        if (fault.chunk < 0 && results[part].fault.chunk >= 0) {
            fault = results[part].fault;  // parts are in column order: the first is the earliest
        }
    }
    return missing;
}

// Each thread's share of a slice: a few milliseconds of work, so that a checkpoint comes
// often enough to answer an interrupt at once and seldom enough to cost nothing.
constexpr std::int64_t slice_per_part = std::int64_t{1} << 20;

}  // namespace

std::int64_t convert_column(const ChunkReader* chunks, const std::int64_t* starts,
                            std::int64_t chunk_count, const CellRules& rules, unsigned threads,
                            double* out, std::uint8_t* validity, ColumnFault& fault,
                            Checkpoint checkpoint) noexcept {
    const std::int64_t total = starts[chunk_count];
    const unsigned parts = threads_for(total, threads);
    // A multiple of 64 for any number of parts, which keeps the start of each slice on the granule
    // that convert_slice needs. With 4 parts a slice is 4194304 cells.
    const std::int64_t slice = slice_per_part * parts;
    std::int64_t missing = 0;
    for (std::int64_t first = 0; first < total; first += slice) {
        // Asked between slices, when no part is running, and not before the first, so a column of
        // a single slice is converted without asking at all.
        if (first > 0 && checkpoint.proceed != nullptr && !checkpoint.proceed(checkpoint.context)) {
            // The slices from here on are not converted: their values are not written and their
            // cells not counted, so the caller must look at `stopped` before using the output.
            fault.stopped = true;
            break;
        }
        // Compares what is left instead of computing first + slice, which might pass the end of
        // int64 for a huge total.
        const std::int64_t last = total - first > slice ? first + slice : total;
        missing += convert_slice(chunks, starts, chunk_count, rules, parts, first, last, out,
                                 validity, fault);
        // Slices go in column order, so the first one with a fault holds the first fault of the
        // column, and later ones could not change the report.
        if (fault.chunk >= 0) {
            break;
        }
    }
    return missing;
}

Status convert_dictionary(DictionaryValues& entries, const CellRules& rules, unsigned threads,
                          Checkpoint checkpoint) noexcept {
    const std::int64_t length = entries.source.length;
    // The dictionary is converted as a column of one chunk, with its values going to
    // `entries.values` and its bitmap to `entries.present`. The count of missing entries is of no
    // use here; only the cells that refer to them count.
    const std::int64_t starts[2] = {0, length};
    ColumnFault fault;
    convert_column(&entries.source, starts, 1, rules, threads, entries.values, entries.present,
                   fault, checkpoint);
    // On either failure the length stays 0, so no index can reach the half-converted values.
    if (fault.stopped) {
        return Status::failure(Problem::stopped, "the conversion was stopped");
    }
    if (fault.chunk >= 0) {
        return fault_status(fault.fault, -1);
    }
    // Unpack the bitmap into one byte an entry, so the gather reads it without shifting.
    for (std::int64_t i = length; i-- > 0;) {
        // Goes from the last entry down because the bytes being written still hold the bits. Entry
        // 2 overwrites byte 2, which held the bits of entries 16 to 23, all unpacked by then;
        // going up, entry 0 would wipe the bits of entries 1 to 7.
        entries.present[i] = bit_at(entries.present, i) ? 1 : 0;
    }
    // Set last: from here on convert_each accepts indices below this length, and it reads
    // `present` as whole bytes.
    entries.length = length;
    return {};
}

}  // namespace columns
