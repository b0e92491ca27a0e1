// libFuzzer target: the Arrow importer on malformed structures. The input describes an array
// (type, length, offset, null count, which buffers are present) and fills its buffers; the
// harness makes every buffer as large as the array's own fields promise, which is all that
// the interface leaves to the producer. Everything else (offsets, views, view buffer
// indexes and sizes, dictionary indexes, buffer counts) comes from the input, and the
// importer must reject it or read it within bounds. Text cells it reads are checked against
// convert_sloppy_text, for one thread and for three, and decimal cells against
// convert_sloppy_text of the same number written out in digits. Binary formats take the
// buffers of text ones, and a null column now and then a validity buffer.
//
// Now and then the offsets, or a view buffer's size and the views into it, lie near the
// limits of their types: int32 offsets and view buffers of about 2 GiB, int64 offsets near
// INT64_MAX. Only the last bytes of such a buffer are backed by memory (the buffer's pointer
// is placed so that they are), and the harness keeps every offset and view start that could
// be valid within them, so a read outside what the fields promise still lands outside memory
// the sanitizer knows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "columns/arrow_checks.hpp"
#include "columns/arrow_schema.hpp"
#include "columns/column_driver.hpp"
#include "sloppy/sloppy_text.hpp"

namespace {

using namespace columns;

// Reads the input a byte or a word at a time, giving zeros once it runs out.
struct Input {
    const std::uint8_t* data;
    std::size_t size;

    std::uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    std::int32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{byte()} << (8 * i);
        }
        return static_cast<std::int32_t>(value);
    }
    void fill(std::vector<std::uint8_t>& buffer) {
        for (auto& b : buffer) {
            b = byte();
        }
    }
};

struct Built {
    ArrowSchema schema{};
    ArrowSchema dictionary_schema{};
    ArrowArray array{};
    ArrowArray dictionary{};
    std::vector<std::vector<std::uint8_t>> storage;
    std::vector<const void*> buffers;
    std::vector<const void*> dictionary_buffers;
};

void no_release_schema(ArrowSchema* schema) { schema->release = nullptr; }
void no_release_array(ArrowArray* array) { array->release = nullptr; }

const char* const formats[] = {"u",        "U",          "vu",     "l",          "g", "b",
                               "e",        "n",          "c",      "z",          "Z", "vz",
                               "d:9,2,32", "d:18,-3,64", "d:38,5", "d:76,40,256"};

// Binary formats have the buffers of their text counterparts.
std::string_view layout_kind(const char* format) {
    const std::string_view kind(format);
    return kind == "z" ? "u" : kind == "Z" ? "U" : kind == "vz" ? "vu" : kind;
}

// The bytes of one cell of a decimal format ("d:P,S,BITS", 128 bits without BITS), or 0.
std::size_t decimal_bytes(std::string_view kind) {
    if (!kind.starts_with("d:")) {
        return 0;
    }
    return kind.ends_with(",32") ? 4 : kind.ends_with(",64") ? 8 : kind.ends_with(",256") ? 32 : 16;
}

// Fills `array` as a plain array of `format` from the input.
void build_plain(Input& in, const char* format, ArrowArray& array,
                 std::vector<const void*>& buffers,
                 std::vector<std::vector<std::uint8_t>>& storage) {
    const std::string_view kind = layout_kind(format);
    const std::uint8_t shape = in.byte();
    array.length = in.byte() % 48;
    array.offset = in.byte() % 12;
    if ((shape & 0x80) != 0) {
        array.length = -array.length;  // a negative length, now and then
    }
    const std::int64_t cells = std::max<std::int64_t>(0, array.length) + array.offset;
    array.null_count = (shape & 0x3) == 0 ? -1 : (shape & 0x3) == 1 ? 0 : in.byte() % 50;
    std::int64_t count = kind == "n" ? 0 : kind == "u" || kind == "U" ? 3 : 2;
    auto add = [&](std::size_t bytes, bool present) {
        storage.emplace_back(bytes + 1);
        in.fill(storage.back());
        buffers.push_back(present ? storage.back().data() : nullptr);
        return storage.back().data();
    };
    if (count > 0) {
        add(static_cast<std::size_t>(cells + 7) / 8, (shape & 0x4) == 0);  // validity
    }
    if (kind == "u" || kind == "U") {
        const std::size_t data_size = in.byte();
        const std::size_t width = kind == "u" ? 4 : 8;
        // Far offsets: int32 ones start within a few bytes of where the data would reach
        // INT32_MAX; int64 ones lie near INT64_MAX, with no data buffer, where only empty
        // cells are valid.
        const bool far = (in.byte() & 0x7) == 0;
        const std::int64_t limit = width == 4 ? std::numeric_limits<std::int32_t>::max()
                                              : std::numeric_limits<std::int64_t>::max();
        const std::int64_t base =
            far ? limit - static_cast<std::int64_t>(data_size) - in.byte() % 17 : 0;
        std::uint8_t* offsets =
            add(static_cast<std::size_t>(cells + 1) * width, (shape & 0x8) == 0);
        // Offsets from the input, but none past the data buffer: its size is the one thing a
        // consumer cannot know.
        for (std::int64_t i = 0; i <= cells; ++i) {
            std::int64_t value = in.word() % static_cast<std::int64_t>(data_size + 9) - 8;
            if (value > static_cast<std::int64_t>(data_size)) {
                value = static_cast<std::int64_t>(data_size);
            }
            if (value >= 0) {
                value += base;  // a negative offset stays negative, and so is refused
            }
            if (width == 4) {
                const auto narrow = static_cast<std::int32_t>(value);
                std::memcpy(offsets + i * 4, &narrow, 4);
            } else {
                std::memcpy(offsets + i * 8, &value, 8);
            }
        }
        const std::uint8_t* data = add(data_size, (shape & 0x10) == 0 && !(far && width == 8));
        if (far && buffers.back() != nullptr) {
            buffers.back() = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(data) -
                                                           static_cast<std::uintptr_t>(base));
        }
    } else if (kind == "vu") {
        std::uint8_t* views = add(static_cast<std::size_t>(cells) * 16, (shape & 0x8) == 0);
        const int variadic = in.byte() % 4;
        std::vector<std::int64_t> sizes;
        std::vector<std::int64_t> backed_from;  // where a buffer's memory starts, or 0
        constexpr std::int64_t backed = 80;
        for (int i = 0; i < variadic; ++i) {
            const std::uint8_t pick = in.byte();
            if ((pick & 0xC0) == 0xC0) {
                // About 2 GiB: just below INT32_MAX or just above it.
                sizes.push_back(std::int64_t{std::numeric_limits<std::int32_t>::max()} - 31 +
                                (pick & 0x3F));
                backed_from.push_back(sizes.back() - backed);
                const std::uint8_t* tail = add(backed, (shape & 0x10) == 0);
                if (buffers.back() != nullptr) {
                    buffers.back() = reinterpret_cast<const void*>(
                        reinterpret_cast<std::uintptr_t>(tail) -
                        static_cast<std::uintptr_t>(backed_from.back()));
                }
            } else {
                sizes.push_back(pick % 64);
                backed_from.push_back(0);
                add(static_cast<std::size_t>(sizes.back()), (shape & 0x10) == 0);
            }
        }
        // A view into a far buffer starts in its backed tail or past its end.
        for (std::int64_t i = 0; i < cells; ++i) {
            std::uint8_t* view = views + i * 16;
            std::int32_t length;
            std::int32_t buffer;
            std::int32_t start;
            std::memcpy(&length, view, 4);
            std::memcpy(&buffer, view + 8, 4);
            std::memcpy(&start, view + 12, 4);
            const auto index = static_cast<std::size_t>(buffer);
            if (length > 12 && buffer >= 0 && buffer < variadic && backed_from[index] > 0) {
                const std::int64_t placed =
                    backed_from[index] + static_cast<std::uint32_t>(start) % (backed + 24);
                start = static_cast<std::int32_t>(static_cast<std::uint32_t>(placed));
                std::memcpy(view + 12, &start, 4);
            }
        }
        std::uint8_t* size_buffer = add(sizes.size() * 8 + 8, (shape & 0x20) == 0);
        if (!sizes.empty()) {
            std::memcpy(size_buffer, sizes.data(), sizes.size() * 8);
        }
        count = 3 + variadic;
    } else if (kind == "n") {
        // A null column may carry a validity buffer (never read), now and then.
        if ((shape & 0x4) != 0) {
            add(static_cast<std::size_t>(cells + 7) / 8, (shape & 0x8) == 0);
            count = 1;
        }
    } else {
        const std::size_t width = decimal_bytes(kind) != 0 ? decimal_bytes(kind)
                                  : kind == "b"            ? 0
                                  : kind == "c"            ? 1
                                  : kind == "e"            ? 2
                                                           : 8;
        add(width == 0 ? static_cast<std::size_t>(cells + 7) / 8
                       : static_cast<std::size_t>(cells) * width,
            (shape & 0x8) == 0);
    }
    // A wrong buffer count, but for views: theirs is what says where the sizes are, so
    // no consumer could tell a wrong one from a right one.
    if ((shape & 0x40) != 0 && kind != "vu") {
        count += static_cast<std::int8_t>(in.byte()) % 3;
        while (static_cast<std::int64_t>(buffers.size()) < count) {
            buffers.push_back(nullptr);
        }
    }
    array.n_buffers = std::max<std::int64_t>(0, count);
    array.buffers = buffers.data();
    array.release = no_release_array;
}

// The decimal text of the two's complement integer in `bytes` (little-endian) scaled by
// 10^-`scale`, without its sign, which `negative` gives: what the core's text conversion reads
// as the same number.
std::string decimal_text(const std::uint8_t* bytes, std::size_t size, std::int32_t scale,
                         bool& negative) {
    std::vector<std::uint32_t> limbs(size / 4);
    std::memcpy(limbs.data(), bytes, size);
    negative = (limbs.back() >> 31) != 0;
    if (negative) {
        std::uint64_t carry = 1;
        for (auto& limb : limbs) {
            const std::uint64_t sum = std::uint64_t{~limb} + carry;
            limb = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }
    std::string digits;
    for (;;) {
        std::uint64_t remainder = 0;
        bool zero = true;
        for (std::size_t i = limbs.size(); i-- > 0;) {
            const std::uint64_t part = remainder << 32 | limbs[i];
            limbs[i] = static_cast<std::uint32_t>(part / 10);
            remainder = part % 10;
            zero = zero && limbs[i] == 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
        if (zero) {
            break;
        }
    }
    if (scale < 0) {
        digits.append(static_cast<std::size_t>(-scale), '0');
    } else if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale)) {
            digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    return digits;
}

// Decimal cells against the core's correctly rounded reading of the same number as text.
void check_decimals(const ChunkReader& reader, const std::vector<double>& out,
                    const std::vector<std::uint8_t>& validity) {
    const auto size = static_cast<std::size_t>(decimal_width(reader.layout));
    for (std::int64_t i = 0; i < reader.length; ++i) {
        const bool present = ((validity[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1) != 0;
        const std::int64_t cell = reader.offset + i;
        const bool valid =
            reader.validity == nullptr || ((reader.validity[cell >> 3] >> (cell & 7)) & 1) != 0;
        double expected = std::numeric_limits<double>::quiet_NaN();
        if (valid) {
            bool negative = false;
            const std::string text = decimal_text(static_cast<const std::uint8_t*>(reader.values) +
                                                      static_cast<std::size_t>(cell) * size,
                                                  size, reader.scale, negative);
            expected = sloppy::convert_sloppy_text(text).real;
            expected = negative ? -expected : expected;
        }
        const double got = out[static_cast<std::size_t>(i)];
        if (present != valid || (valid && std::memcmp(&got, &expected, sizeof got) != 0) ||
            (!valid && !std::isnan(got))) {
            std::fprintf(stderr, "decimal cell %lld: got %.17g (present %d), expected %.17g\n",
                         static_cast<long long>(i), got, present, expected);
            std::abort();
        }
    }
}

void check_cells(const Built& built, const ChunkReader& reader, const std::vector<double>& out,
                 const std::vector<std::uint8_t>& validity) {
    if (is_decimal(reader.layout)) {
        check_decimals(reader, out, validity);
        return;
    }
    if (reader.layout != Layout::utf8 || reader.dictionary) {
        return;
    }
    for (std::int64_t i = 0; i < reader.length; ++i) {
        const bool present = ((validity[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1) != 0;
        const std::int64_t cell = reader.offset + i;
        const bool valid =
            reader.validity == nullptr || ((reader.validity[cell >> 3] >> (cell & 7)) & 1) != 0;
        double expected = 0;
        bool expected_present = false;
        if (valid) {
            std::int32_t first;
            std::int32_t last;
            std::memcpy(&first, static_cast<const char*>(reader.values) + cell * 4, 4);
            std::memcpy(&last, static_cast<const char*>(reader.values) + cell * 4 + 4, 4);
            const auto outcome = sloppy::convert_sloppy_text(
                std::string_view(reader.data == nullptr ? "" : reader.data + first,
                                 static_cast<std::size_t>(last - first)));
            expected_present = outcome.kind != sloppy::SloppyOutcome::Kind::NoNumber;
            expected = outcome.real;
        }
        const double got = out[static_cast<std::size_t>(i)];
        if (present != expected_present || (present && got != expected) ||
            (!present && !std::isnan(got))) {
            std::fprintf(stderr, "cell %lld: got %g (present %d), expected %g (present %d)\n",
                         static_cast<long long>(i), got, present, expected, expected_present);
            std::abort();
        }
    }
    (void)built;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Built built;
    built.storage.reserve(64);
    const std::uint8_t pick = in.byte();
    const bool dictionary = (pick & 0x80) != 0;
    const char* format = formats[(pick & 0x7F) % (sizeof formats / sizeof *formats)];
    built.schema.release = no_release_schema;
    built.dictionary_schema.release = no_release_schema;
    if (dictionary) {
        built.schema.format = (pick & 0x40) != 0 ? "i" : "C";
        // The values: text, binary or decimals (the low bits of `pick` choose).
        static const char* const value_formats[] = {"u", "u", "z", "vz", "d:38,5"};
        built.dictionary_schema.format = value_formats[(pick & 0x3F) % 5];
        built.schema.dictionary = &built.dictionary_schema;
        build_plain(in, built.schema.format, built.array, built.buffers, built.storage);
        build_plain(in, built.dictionary_schema.format, built.dictionary, built.dictionary_buffers,
                    built.storage);
        if ((in.byte() & 1) == 0) {
            built.array.dictionary = &built.dictionary;
        }
    } else {
        built.schema.format = format;
        build_plain(in, format, built.array, built.buffers, built.storage);
    }

    ColumnType type;
    if (!read_schema(built.schema, type).ok()) {
        return 0;
    }
    ChunkReader reader;
    DictionaryValues entries;
    if (!check_array(built.array, type, reader, entries).ok() ||
        (type.dictionary && !convert_dictionary(entries, CellRules{}, 2).ok())) {
        return 0;
    }
    const std::int64_t starts[2] = {0, reader.length};
    std::vector<double> reference;
    for (const unsigned threads : {1U, 3U}) {
        std::vector<double> out(static_cast<std::size_t>(reader.length) + 1);
        std::vector<std::uint8_t> validity(static_cast<std::size_t>(reader.length) / 8 + 1);
        ColumnFault fault;
        convert_column(&reader, starts, 1, CellRules{}, threads, out.data(), validity.data(),
                       fault);
        if (fault.chunk >= 0) {
            return 0;
        }
        check_cells(built, reader, out, validity);
    }
    return 0;
}
