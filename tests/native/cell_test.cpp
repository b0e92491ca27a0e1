// The cell readers, whichever vector path this build chose (SSSE3, NEON or plain C++), against
// the core: read_cell, read_cell_padded and the block entry read_cells must give bit for bit
// the value and presence of convert_sloppy_text, with the default reading and under every set
// of reading rules, on a table of cells and on random cells of a fixed count and seed. Each
// cell and block lies against a guard page, so that a read past its end faults. Exits
// non-zero at the first disagreement.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guarded.hpp"
#include "sloppy/cell_reader.hpp"
#include "sloppy/kernels/dispatch.hpp"
#include "sloppy/rules.hpp"
#include "sloppy/sloppy_text.hpp"

namespace {

using sloppy::CellReading;
using sloppy::ReadingRules;
using sloppy::SloppyOutcome;

int failures = 0;
guarded::Arena arena(64 * 64);

// Cells that each step of the short-cell reader looks at: runs around sixteen bytes, marks in
// every arrangement, scale letters and words, signs before and after the amount, currency
// text, group spaces, wide marks, direction marks and digits of other scripts.
// clang-format off
const std::string_view table[] = {
    "", "0", "7", ".", ",", "1.5", "1,5", "1.234", "1,234", "1.234,5", "1,234.5", "12.34.56",
    "0.001", "0,001", "$1,234.50", "2.5k", "2.5K", "3m", "4 B", "1 thousand", "1k)",
    "(1.5)", "( 2 )", "-3", "x-3", "- 3", "\xE2\x88\x92" "5", "(\xE2\x82\xAC" "7)", "\xE2\x82\xAC 9",
    "1\xC2\xA0" "234", "1\xE2\x80\xAF" "234", "1'234", "1\xE2\x80\x99" "234", "12t", "5 tr",
    "9999999999999999", "99999999999999999", "1234567890123456", "123456789012345.6",
    ".123456789012345", "0000000000000001", "1e5", "n/a", "USD 12.50", "12.50 USD", "k9",
    "9kg", "9 km", "9mb", "m9.5b", "\xC3\xA9" "9", "9\xC3\xA9", "\xE4\xB8\xAD" "1.5", "1,5k",
    "--1", "(-1)", "1-", "$-1", "-$1", "1 2 3", "1\t2", std::string_view("9.\0" "1", 4),
    // Currency text around signs, signs after the amount, the world's marks and digits.
    "-US$ 42.10", "EUR-1234.56", "(42 JPY)", "(USD 5)", "(5 pcs)", "1.234,56-", "1990-2000",
    "5-a", "5 -", "-Xmx4g", "Rs.300", "B/.0.99", "1/.5", "\xE2\x80\x8E" "-5", "5\xE2\x80\x8F",
    "\xD8\x9C" "-1,5", "1\xD9\xAB" "5", "1\xD9\xAC" "234", "1\xD8\x8C" "234",
    "1\xE2\xB9\x81" "234", "\xD9\xA1\xD9\xA2\xD9\xA3", "\xD9\xA1\xD9\xAB\xD9\xA5",
    "\xE0\xA5\xA7\xE0\xA5\xA8", "12\xD9\xA3", "\xEF\xBC\x95", "5\xE2\x88\x92",
    "(1\xC2\xA0" "234,50 z\xC5\x82)", "1 234,5", "12345678901234-", "-1234567890123456",
    // Longer cells, whose run the lanes read from sixteen bytes around its start: the run at
    // either end and across the sixteen, signs, parentheses, digits and scale letters past
    // them, and signs and currency text before them.
    "14,41\xE2\x82\xAC/ud (IVA no incl)", "(14,41\xE2\x82\xAC/ud IVA no incl)",
    "charge you $916.70", "charge you -$916.70", "charge you ($916.70)", "revenues of $900,000",
    "1234567890123,45 and more", "12345678901,5 and more", "123456789012,5k and more",
    "expenses of $1,000,000", "a net loss of $100,000-", "a total of 25.6 billion views",
    "-- some text here 5", "(text here 5 more text)", "5 more text here and then -",
    "5\xE2\x82\xAC more text and a digit 7", "1\xC2\xA0" "234 with text after 567",
    "5 with text after it \xE2\x88\x92", "text before it: 5 k and more", "price 5 kg or 9m",
    "text and 1.234,56- after", "   $  $  5 with spaces before", "x  5 with text then )",
    "1,5e3 with an exponent", "text then 1,5e3", "text then 1.234E+05 after",
    "abcdefghijklmno 5", "abcdefghijklmnop5", "abcdefghijklm -5 x", "abcdefghijklm (5) x",
    // Longer cells that the default reading takes from two vectors up to 32 bytes and from
    // sixteen bytes at the run past them: the run across the two, at the very end, of sixteen
    // lanes and of more, scale letters in either half only, and past 32 bytes a run that
    // reaches the sixteenth lane with more of it after, or letters far from it.
    "abcdefghijklm 12,345.67 more", "abcdefghijklmnopqrstuvwxyz 1.234", "abc 1234567890123456",
    "abc 12345678901234567", "1,234,567,890.1234 x", "0.000000000000001 x", "k text before 12.5",
    "12.5 text after it and then b", "text with an m 7 in it", "..5 twice and then 5 again",
    "no digit anywhere in this longer text", "a long text before the number is 5",
    "text text text text 1234567890123456 more", "text text text text 1234567890123456789 x",
    "text text text text 12,345,678,901.25 more", "version 1.2.3 is the one in this text",
    "text text text text text 5 and much later a k", "text text text text text text .5",
    // An m and a b in the same lane of the two vectors.
    "12.5 xmxxxxxxxbxxxxxxxxx",
    // Cells of 17 to 32 bytes that reading rules take from all their lanes: digits after the
    // run with or without a group space before them, runs of sixteen and seventeen lanes, a
    // run and a scale word that end at the 32nd byte, and signs and marks in either half.
    "was 123.99 now 4.99", "Lines 5597 5601 +4", "od kwoty 42 745, 74 z\xC5\x82",
    "1 234 with more text 5", "12,50\xC2\xA0\xE2\x82\xAC and 3 more",
    "text 1\xC2\xA0" "234,5 and more", "Price: $1,234.56 incl. VAT", "1234567890123456.7 text",
    "123456789012345.6 text", "abcdefghijklmnop 123456789012345",
    "abcdefghijklmnopqrs 5 thousand", "abcdefghijklmnopqrs 5 thousandx",
    "text before it (1.234,56 EUR)", "text before it -1.234,56 EUR", "1,234.56 and then a minus -",
    "1.234 and 5.678,9 after", "Fraktillegg kr. 100,- tilkommer", "abcdefghijklmno 1,5e3",
    "abcdefghijklmnopqrstuvwxyz 12.5k", "12 345 678,9 and text after", "1'234'567.5 text after",
    // Group spaces before exactly three digits and before more or fewer, a wide character that
    // ends the run with digits after it, a mark after a letter, and currency text between a
    // sign and the amount.
    "Misses 839 837 -2", "Complexity 1680 1681 +1", "12 3456", "1,234 567", "12 345 6789",
    "8,00\xE2\x82\xAC ou 30,00\xE2\x82\xAC par commande", "MRP less than Rs.1,299/- a pair",
    "(7.173 kr. + 2.000 kr.)", "Total: (1,234.50 USD) due", "total -USD 1,234.50", "EURO-5",
    "1EUR-5", "ABCDE-5", "(5 kr. x)", "12 kr.-", "-XX:MaxMetaspaceSize=1g",
    "abcdefghijklmnopqrstuvwxyz 1234567890 123 x",
};

// Pieces of random cells, in UTF-8.
const std::string_view pieces[] = {
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "5", "9", ".", ",", ".", ",",
    " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89", "'", "\xE2\x80\x99", "-", "(", ")", "-",
    "(", ")", "\xE2\x88\x92", "\xE2\x80\x93", "$", "\xE2\x82\xAC", "k", "K", "m", "M", "b",
    "B", "t", "T", "x", "h", "o", "u", "s", "a", "n", "d", "e", "\xC3\xA9", "\xE4\xB8\xAD",
    "\xF0\x9F\x98\x80", std::string_view("\0", 1), "\t", "/", "U", "S", "D", "E", "R",
    "\xD9\xA3", "\xD9\xA7", "\xD9\xAB", "\xD9\xAC", "\xD8\x8C", "\xE2\xB9\x81",
    "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C", "\xE0\xA5\xA7", "\xEF\xBC\x95"};
// clang-format on

bool agrees(const CellReading& got, const SloppyOutcome& expected) {
    const bool present = expected.kind != SloppyOutcome::Kind::NoNumber;
    return got.present == present &&
           (!present || std::memcmp(&got.value, &expected.real, sizeof got.value) == 0);
}

void fail(const char* entry, int code, std::string_view text, const CellReading& got,
          const SloppyOutcome& expected) {
    if (++failures > 20) {
        return;
    }
    std::printf("FAIL %s, rules %d, \"", entry, code);
    for (const char c : text) {
        std::printf(static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F
                        ? "\\x%02X"
                        : "%c",
                    static_cast<unsigned char>(c));
    }
    std::printf("\": got %.17g (present %d), expected %.17g (kind %d)\n", got.value,
                got.present ? 1 : 0, expected.real, static_cast<int>(expected.kind));
}

// Rules code -1 stands for the default reading's own entries.
SloppyOutcome expected_of(std::string_view text, int code, bool latin1) {
    if (code < 0) {
        return sloppy::convert_sloppy_text(text);
    }
    const ReadingRules rules = ReadingRules::from_code(code);
    if (latin1) {
        return sloppy::read(sloppy::Latin1Text{std::span(
                                reinterpret_cast<const std::uint8_t*>(text.data()), text.size())},
                            rules);
    }
    return sloppy::read(sloppy::Utf8Text{text}, rules);
}

// The single-cell entries on `cell`, against either guard page and with padding after it that
// would change its reading if the reader took it for the cell's.
void check_cell(const std::string& cell) {
    for (int code = -1; code < ReadingRules::code_count; ++code) {
        const SloppyOutcome expected = expected_of(cell, code, false);
        for (int side = 0; side < 2; ++side) {
            const std::span<const char> source(cell.data(), cell.size());
            const std::span<const char> placed =
                side == 0 ? arena.at_end(source) : arena.at_start(source);
            const std::string_view text(placed.data(), placed.size());
            const CellReading got = code < 0
                                        ? sloppy::read_cell(text)
                                        : sloppy::read_cell(text, ReadingRules::from_code(code));
            if (!agrees(got, expected)) {
                fail(side == 0 ? "read_cell at the end" : "read_cell at the start", code, cell, got,
                     expected);
            }
        }
        const std::string padded = cell + "9k.,M9b.1,5K9m.B";
        const std::string_view text(padded.data(), cell.size());
        const CellReading got = code < 0
                                    ? sloppy::read_cell_padded(text)
                                    : sloppy::read_cell_padded(text, ReadingRules::from_code(code));
        if (!agrees(got, expected)) {
            fail("read_cell_padded", code, cell, got, expected);
        }
        if (code >= 0) {
            const SloppyOutcome latin1 = expected_of(cell, code, true);
            const std::span<const std::uint8_t> source(
                reinterpret_cast<const std::uint8_t*>(cell.data()), cell.size());
            const CellReading read =
                sloppy::read_cell(arena.at_end(source), ReadingRules::from_code(code));
            if (!agrees(read, latin1)) {
                fail("read_cell of Latin-1", code, cell, read, latin1);
            }
        }
    }
}

// read_cells on `cells` as one buffer that ends at a guard page, with `Offset` offsets.
template <class Offset>
void check_block(const std::vector<std::string>& cells, int code) {
    std::string joined;
    std::vector<Offset> offsets = {0};
    for (const std::string& cell : cells) {
        joined += cell;
        offsets.push_back(static_cast<Offset>(joined.size()));
    }
    const std::span<const char> data = arena.at_end(std::span<const char>(joined));
    std::vector<double> values(cells.size());
    const auto size = static_cast<std::int64_t>(joined.size());
    const std::uint64_t present =
        code < 0 ? sloppy::read_cells<Offset>(data.data(), size, offsets.data(), cells.size(),
                                              values.data())
                 : sloppy::read_cells<Offset>(data.data(), size, offsets.data(), cells.size(),
                                              values.data(), ReadingRules::from_code(code));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const SloppyOutcome expected = expected_of(cells[i], code, false);
        const CellReading got{values[i], (present >> i & 1) != 0};
        if (!agrees(got, expected) || (!got.present && !std::isnan(got.value))) {
            fail(sizeof(Offset) == 4 ? "read_cells, 32-bit offsets" : "read_cells, 64-bit offsets",
                 code, cells[i], got, expected);
        }
    }
    if (cells.size() < 64 && (present >> cells.size()) != 0) {
        std::printf("FAIL read_cells: presence bits past its %zu cells\n", cells.size());
        ++failures;
    }
}

void check_blocks(const std::vector<std::string>& cells) {
    for (int code = -1; code < ReadingRules::code_count; ++code) {
        check_block<std::int32_t>(cells, code);
        check_block<std::int64_t>(cells, code);
    }
}

// read_cells with 64-bit offsets that start past 0 and whose cells span more than 2 GiB:
// their bytes lie in a mapping that is not backed until written. Reading them means reading
// 2 GiB several times, so only where the vector path was chosen (the driver's choice between
// one block loop and one cell at a time does not depend on it), not under an emulator.
void check_wide_span() {
    if (sloppy::chosen_cell_path() != sloppy::CellPath::Ssse3) {
        std::printf("read_cells over 2 GiB: checked on the x86 vector path only\n");
        return;
    }
    if constexpr (sizeof(void*) == 8) {
        constexpr std::int64_t giant = std::int64_t{1} << 31;
        const std::int64_t size = 7 + giant + 5;
        void* const region = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (region == MAP_FAILED) {
            std::printf("read_cells over 2 GiB: not checked, no room to map\n");
            return;
        }
        char* const data = static_cast<char*>(region);
        std::memcpy(data, "skip 12", 7);
        std::memcpy(data + 7 + giant, "-3.5k", 5);
        data[7 + giant / 2] = '8';
        const std::int64_t offsets[] = {5, 7, 7 + giant, size};
        for (const int code : {-1, 50}) {
            double values[3];
            const std::uint64_t present =
                code < 0 ? sloppy::read_cells<std::int64_t>(data, size, offsets, 3, values)
                         : sloppy::read_cells<std::int64_t>(data, size, offsets, 3, values,
                                                            ReadingRules::from_code(code));
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string_view text(data + offsets[i],
                                            static_cast<std::size_t>(offsets[i + 1] - offsets[i]));
                const CellReading got{values[i], (present >> i & 1) != 0};
                const SloppyOutcome expected = expected_of(text, code, false);
                if (!agrees(got, expected) || (!got.present && !std::isnan(got.value))) {
                    fail("read_cells over 2 GiB", code, text.substr(0, 16), got, expected);
                }
            }
        }
        munmap(region, static_cast<std::size_t>(size));
    }
}

std::string random_cell(std::mt19937_64& random) {
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> digits(0, 2);
    std::string cell;
    const int n = length(random);
    while (static_cast<int>(cell.size()) < n) {
        // Digits more often than the rest, so that most cells hold a run.
        cell += digits(random) == 0 ? pieces[piece(random)] : std::to_string(random() % 10);
    }
    return cell;
}

}  // namespace

int main() {
    std::vector<std::string> cells(std::begin(table), std::end(table));
    for (const std::string& cell : cells) {
        check_cell(cell);
    }
    // The table in blocks of at most 64 cells, the most one call reads.
    for (std::size_t from = 0; from < cells.size(); from += 64) {
        const auto begin = cells.begin() + static_cast<std::ptrdiff_t>(from);
        check_blocks(std::vector<std::string>(
            begin,
            begin + static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, cells.size() - from))));
    }
    std::mt19937_64 random(20261220);
    std::uniform_int_distribution<std::size_t> block_size(1, 64);
    for (int block = 0; block < 300; ++block) {
        std::vector<std::string> randoms(block_size(random));
        for (std::string& cell : randoms) {
            cell = random_cell(random);
            check_cell(cell);
        }
        check_blocks(randoms);
    }
    // Longer cells, up to three vectors' worth.
    for (int block = 0; block < 100; ++block) {
        std::vector<std::string> randoms(block_size(random));
        for (std::string& cell : randoms) {
            cell = random_cell(random) + random_cell(random);
            check_cell(cell);
        }
        check_blocks(randoms);
    }
    check_wide_span();
    const sloppy::CellPath path = sloppy::chosen_cell_path();
    std::printf("cell readers (%s path): %s\n",
                path == sloppy::CellPath::Neon    ? "neon"
                : path == sloppy::CellPath::Ssse3 ? "ssse3"
                                                  : "plain",
                failures == 0 ? "agree with the core" : "FAIL");
    return failures == 0 ? 0 : 1;
}
