// libFuzzer target: the Arrow importer on malformed structures. The input describes an array
// (type, length, offset, null count, which buffers are present) and fills its buffers; the
// harness makes every buffer as large as the array's own fields promise, which is all that
// the interface leaves to the producer. Everything else (offsets, views, view buffer
// indexes and sizes, dictionary indexes, buffer counts) comes from the input, and the
// importer must reject it or read it within bounds. Cells it reads are checked against
// convert_sloppy_text, for one thread and for three.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "columns/arrow_column.hpp"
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

const char* const formats[] = {"u", "U", "vu", "l", "g", "b", "e", "n", "c"};

// Fills `array` as a plain array of `format` from the input.
void build_plain(Input& in, const char* format, ArrowArray& array,
                 std::vector<const void*>& buffers,
                 std::vector<std::vector<std::uint8_t>>& storage) {
    const std::string_view kind(format);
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
        std::uint8_t* offsets =
            add(static_cast<std::size_t>(cells + 1) * width, (shape & 0x8) == 0);
        // Offsets from the input, but none past the data buffer: its size is the one thing a
        // consumer cannot know.
        for (std::int64_t i = 0; i <= cells; ++i) {
            std::int64_t value = in.word() % static_cast<std::int64_t>(data_size + 9) - 8;
            if (value > static_cast<std::int64_t>(data_size)) {
                value = static_cast<std::int64_t>(data_size);
            }
            if (width == 4) {
                const auto narrow = static_cast<std::int32_t>(value);
                std::memcpy(offsets + i * 4, &narrow, 4);
            } else {
                std::memcpy(offsets + i * 8, &value, 8);
            }
        }
        add(data_size, (shape & 0x10) == 0);
    } else if (kind == "vu") {
        add(static_cast<std::size_t>(cells) * 16, (shape & 0x8) == 0);
        const int variadic = in.byte() % 4;
        std::vector<std::int64_t> sizes;
        for (int i = 0; i < variadic; ++i) {
            sizes.push_back(in.byte() % 64);
            add(static_cast<std::size_t>(sizes.back()), (shape & 0x10) == 0);
        }
        std::uint8_t* size_buffer = add(sizes.size() * 8 + 8, (shape & 0x20) == 0);
        if (!sizes.empty()) {
            std::memcpy(size_buffer, sizes.data(), sizes.size() * 8);
        }
        count = 3 + variadic;
    } else if (kind == "n") {
    } else {
        const std::size_t width = kind == "b" ? 0 : kind == "c" ? 1 : kind == "e" ? 2 : 8;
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

void check_cells(const Built& built, const ChunkReader& reader, const std::vector<double>& out,
                 const std::vector<std::uint8_t>& validity) {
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
        built.dictionary_schema.format = "u";
        built.schema.dictionary = &built.dictionary_schema;
        build_plain(in, built.schema.format, built.array, built.buffers, built.storage);
        build_plain(in, "u", built.dictionary, built.dictionary_buffers, built.storage);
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
