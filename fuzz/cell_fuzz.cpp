// libFuzzer target: the cell reader against convert_sloppy_text, which it must match
// exactly, value and presence, on every text; and its block entry on the same text cut into
// cells, whose last ones end at the end of the buffer. The same under the column reader's
// default rules (automatic decimal mark, scale suffixes, signs and exponents), lenient and
// strict.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "sloppy/cell_reader.hpp"
#include "sloppy/rules.hpp"
#include "sloppy/sloppy_text.hpp"

namespace {

using sloppy::ReadingRules;

// The column defaults, the same strict, and strict with the digits of every script; null for
// tumbol's own reading.
constexpr ReadingRules column_defaults{.decimal = ReadingRules::Decimal::Auto,
                                       .scale = ReadingRules::Scale::Suffix,
                                       .sign = true,
                                       .digits = ReadingRules::Digits::Ascii,
                                       .exponent = true,
                                       .strict = false};
constexpr ReadingRules strict_defaults{.decimal = ReadingRules::Decimal::Auto,
                                       .scale = ReadingRules::Scale::Suffix,
                                       .sign = true,
                                       .digits = ReadingRules::Digits::Ascii,
                                       .exponent = true,
                                       .strict = true};
constexpr ReadingRules strict_any_digits{.decimal = ReadingRules::Decimal::Auto,
                                         .scale = ReadingRules::Scale::Suffix,
                                         .sign = true,
                                         .digits = ReadingRules::Digits::Any,
                                         .exponent = true,
                                         .strict = true};

sloppy::SloppyOutcome core(std::string_view text, const ReadingRules* rules) {
    return rules == nullptr ? sloppy::convert_sloppy_text(text)
                            : sloppy::read(sloppy::Utf8Text{text}, *rules);
}

// The presence and value of a reading match the core's outcome for `text`.
bool matches(bool present, double value, std::string_view text, const ReadingRules* rules) {
    const sloppy::SloppyOutcome outcome = core(text, rules);
    const bool expected = outcome.kind != sloppy::SloppyOutcome::Kind::NoNumber;
    return present == expected && (!present || std::memcmp(&value, &outcome.real, 8) == 0);
}

// `text` cut into up to 64 cells of near-equal sizes (the first byte says how many), read by
// read_cells with `Offset` offsets.
template <class Offset>
void check_cells(std::string_view text, const ReadingRules* rules) {
    const std::size_t count = text.empty() ? 1 : 1 + static_cast<unsigned char>(text[0]) % 64;
    std::vector<Offset> offsets(count + 1);
    for (std::size_t i = 0; i <= count; ++i) {
        offsets[i] = static_cast<Offset>(text.size() * i / count);
    }
    std::vector<double> values(count);
    const auto size = static_cast<std::int64_t>(text.size());
    const std::uint64_t present =
        rules == nullptr
            ? sloppy::read_cells<Offset>(text.data(), size, offsets.data(), count, values.data())
            : sloppy::read_cells<Offset>(text.data(), size, offsets.data(), count, values.data(),
                                         *rules);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view cell =
            text.substr(static_cast<std::size_t>(offsets[i]),
                        static_cast<std::size_t>(offsets[i + 1] - offsets[i]));
        const bool cell_present = (present >> i & 1) != 0;
        if (!matches(cell_present, values[i], cell, rules) ||
            (!cell_present && !std::isnan(values[i]))) {
            std::fprintf(stderr, "read_cells: cell %zu of %zu: %.17g (present %d)\n", i, count,
                         values[i], cell_present);
            std::abort();
        }
    }
    if (count < 64 && (present >> count) != 0) {
        std::fprintf(stderr, "read_cells: presence bits past the cells\n");
        std::abort();
    }
}

// read_cell and read_cell_padded on `text`, `padded` holding it and sixteen bytes more.
void check_cell(std::string_view text, std::string_view padded, const ReadingRules* rules) {
    const sloppy::SloppyOutcome outcome = core(text, rules);
    const sloppy::CellReading reading =
        rules == nullptr ? sloppy::read_cell(text) : sloppy::read_cell(text, *rules);
    const bool present = outcome.kind != sloppy::SloppyOutcome::Kind::NoNumber;
    if (reading.present != present ||
        (present && std::memcmp(&reading.value, &outcome.real, 8) != 0)) {
        std::fprintf(stderr,
                     "read_cell %.17g (present %d), convert_sloppy_text %.17g (present %d)%s\n",
                     reading.value, reading.present, outcome.real, present,
                     rules == nullptr ? "" : " under rules");
        std::abort();
    }
    const std::string_view in_padding(padded.data(), text.size());
    const sloppy::CellReading padded_reading = rules == nullptr
                                                   ? sloppy::read_cell_padded(in_padding)
                                                   : sloppy::read_cell_padded(in_padding, *rules);
    if (padded_reading.present != present ||
        (present && std::memcmp(&padded_reading.value, &outcome.real, 8) != 0)) {
        std::fprintf(stderr, "read_cell_padded %.17g (present %d), convert_sloppy_text %.17g%s\n",
                     padded_reading.value, padded_reading.present, outcome.real,
                     rules == nullptr ? "" : " under rules");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copied into a buffer of exactly its size, so that any read past the text is seen.
    char* copy = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) {
        std::memcpy(copy, data, size);
    }
    const std::string_view text(copy, size);
    // The padded entry, with padding that would change the answer if it were read as text.
    char* padded = static_cast<char*>(std::malloc(size + 16));
    if (size != 0) {
        std::memcpy(padded, data, size);
    }
    std::memcpy(padded + size, "e9k.,M9b.1,5K9m.", 16);
    for (const ReadingRules* rules : {static_cast<const ReadingRules*>(nullptr), &column_defaults,
                                      &strict_defaults, &strict_any_digits}) {
        check_cell(text, std::string_view(padded, size + 16), rules);
        check_cells<std::int32_t>(text, rules);
        check_cells<std::int64_t>(text, rules);
    }
    std::free(padded);
    std::free(copy);
    return 0;
}
