// libFuzzer target: convert_sloppy_text under every set of reading rules. The first byte
// picks the rules, the rest becomes a text with spaces, signs, currency symbols and letters
// of other scripts mixed in. Checks that the four encodings of a text read alike, that the
// default rules are the rule-free conversion, and that each option changes only what it
// says, against the rule-free conversion as the reference for the value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sloppy/cell_reader.hpp"
#include "sloppy/rules.hpp"

namespace {

using sloppy::ReadingRules;
using sloppy::SloppyOutcome;
using Kind = SloppyOutcome::Kind;
using Text = std::vector<std::uint32_t>;

// What a byte of 0x80 or above stands for: group spaces, minus signs, currency symbols,
// letters with and without a case, digits of other scripts, and a few symbols; from 32 on,
// the Arabic and reversed-comma marks, direction and other format marks, combining marks
// and the digits of other scripts.
constexpr std::uint32_t wide_points[64] = {
    0xA0,   0x202F,  0x2009,  0x2019,  0x2212, 0x20AC, 0xA3,   0xA5,   0x20B9,  0x10D,  0xE9,
    0x416,  0x4E2D,  0x1F600, 0xFFFD,  0x212A, 0xB5,   0xA2,   0x660,  0xFF11,  0xD7,   0x3000,
    0xC0,   0x1D400, 0x20BF,  0x2013,  0x3B1,  0x5D0,  0x627,  0xFF04, 0xFE69,  0x2030, 0x66B,
    0x66C,  0x60C,   0x2E41,  0x200E,  0x200F, 0x61C,  0x661,  0x6F3,  0x966,   0x967,  0x9E7,
    0xDBB,  0xDD4,   0x1D7CE, 0x1E951, 0xAD,   0x2066, 0xFEFF, 0xFF10, 0x669,   0x6F0,  0x96F,
    0x1040, 0xE51,   0x301,   0x20A6,  0x1265, 0x122D, 0x2007, 0x3007, 0x1D7D8,
};

// The rule-free scale factor of a text: 1e3 with k or K anywhere in it, else 1e6 with m or M,
// else 1e9 with b or B, else 1.
double letter_factor(const Text& text) {
    bool k = false;
    bool m = false;
    bool b = false;
    for (const std::uint32_t c : text) {
        k = k || c == 'k' || c == 'K';
        m = m || c == 'm' || c == 'M';
        b = b || c == 'b' || c == 'B';
    }
    return k ? 1e3 : m ? 1e6 : b ? 1e9 : 1.0;
}

void fail(const char* what, const Text& text, const ReadingRules& rules) {
    std::fprintf(stderr,
                 "%s: decimal %d scale %d sign %d digits %d, text of %zu code points:", what,
                 static_cast<int>(rules.decimal), static_cast<int>(rules.scale),
                 static_cast<int>(rules.sign), static_cast<int>(rules.digits), text.size());
    for (const std::uint32_t c : text) {
        std::fprintf(stderr, " %X", c);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

bool has_number(const SloppyOutcome& outcome) { return outcome.kind != Kind::NoNumber; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string utf8_of(const Text& text) {
    std::string out;
    for (const std::uint32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The text in each encoding that can hold it must read alike.
SloppyOutcome convert_all(const Text& text, const ReadingRules& rules) {
    const SloppyOutcome wide = sloppy::read(std::span<const std::uint32_t>(text), rules);
    const std::string utf8 = utf8_of(text);
    if (!(sloppy::read(sloppy::Utf8Text{utf8}, rules) == wide)) {
        fail("UTF-8 reads differently from UCS-4", text, rules);
    }
    bool fits_ucs2 = true;
    bool fits_latin1 = true;
    for (const std::uint32_t c : text) {
        fits_ucs2 = fits_ucs2 && c < 0x10000;
        fits_latin1 = fits_latin1 && c < 0x100;
    }
    if (fits_ucs2) {
        const std::vector<std::uint16_t> units(text.begin(), text.end());
        if (!(sloppy::read(std::span<const std::uint16_t>(units), rules) == wide)) {
            fail("UCS-2 reads differently from UCS-4", text, rules);
        }
    }
    if (fits_latin1) {
        const std::vector<std::uint8_t> units(text.begin(), text.end());
        if (!(sloppy::read(sloppy::Latin1Text{units}, rules) == wide)) {
            fail("Latin-1 reads differently from UCS-4", text, rules);
        }
    }
    return wide;
}

bool is_group_space(std::uint32_t c) {
    return c == ' ' || c == 0xA0 || c == 0x202F || c == 0x2009 || c == '\'' || c == 0x2019;
}

bool is_digit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// The text with group spaces, group marks and every mark not followed by a digit left out,
// and the marks before its first digit too, the Arabic decimal separator read as a comma: a
// comma then reads it as the point reads the text with the two marks swapped.
Text mirror_ready(const Text& text) {
    Text out;
    bool seen_digit = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = text[i] == 0x66B ? ',' : text[i];
        if (c == 0x66C || c == 0x60C || c == 0x2E41) {
            continue;
        }
        const bool mark = c == '.' || c == ',';
        if (is_group_space(c) ||
            (mark && (!seen_digit || i + 1 == text.size() || !is_digit(text[i + 1])))) {
            continue;
        }
        seen_digit = seen_digit || is_digit(c);
        out.push_back(c);
    }
    return out;
}

Text swap_marks(Text text) {
    for (std::uint32_t& c : text) {
        c = c == '.' ? ',' : (c == ',' ? '.' : c);
    }
    return text;
}

bool reads_as(const sloppy::CellReading& reading, const SloppyOutcome& outcome) {
    return reading.present == has_number(outcome) &&
           (!reading.present || same_bits(reading.value, outcome.real));
}

// The short-cell readers under `rules` against the full conversion, on `text` as UTF-8 and as
// Latin-1, alone, padded and as the cells of a block: each must give the conversion's value.
void check_cell_readers(std::string_view text, const ReadingRules& rules) {
    const SloppyOutcome utf8 = sloppy::read(sloppy::Utf8Text{text}, rules);
    const std::span latin1(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string padded(text);
    padded.append("9k.,M9b-1,5K(m.B");  // what follows must not count
    const std::string_view in_padding(padded.data(), text.size());
    // The text with a copy of itself after it, read as two cells of a block.
    const std::string twice = std::string(text) + std::string(text);
    const std::int32_t offsets[3] = {0, static_cast<std::int32_t>(text.size()),
                                     static_cast<std::int32_t>(twice.size())};
    double values[2];
    const std::uint64_t present = sloppy::read_cells<std::int32_t>(
        twice.data(), static_cast<std::int64_t>(twice.size()), offsets, 2, values, rules);
    const bool block_matches = reads_as({values[0], (present & 1) != 0}, utf8) &&
                               reads_as({values[1], (present & 2) != 0}, utf8) &&
                               ((present & 1) != 0 || std::isnan(values[0]));
    if (!reads_as(sloppy::read_cell(text, rules), utf8) ||
        !reads_as(sloppy::read_cell_padded(in_padding, rules), utf8) || !block_matches ||
        !reads_as(sloppy::read_cell(latin1, rules),
                  sloppy::read(sloppy::Latin1Text{latin1}, rules))) {
        std::fprintf(stderr,
                     "a cell reader differs from the full conversion: decimal %d scale %d "
                     "sign %d digits %d exponent %d strict %d, %zu bytes\n",
                     static_cast<int>(rules.decimal), static_cast<int>(rules.scale),
                     static_cast<int>(rules.sign), static_cast<int>(rules.digits),
                     static_cast<int>(rules.exponent), static_cast<int>(rules.strict), text.size());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ReadingRules rules = ReadingRules::from_code(data[0] % ReadingRules::code_count);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // Default rules on any bytes at all, malformed UTF-8 included, are the rule-free reading;
    // other rules must merely survive malformed bytes.
    if (!(sloppy::read(sloppy::Utf8Text{bytes}, ReadingRules{}) ==
          sloppy::convert_sloppy_text(bytes))) {
        std::fprintf(stderr, "default rules differ from the rule-free conversion\n");
        std::abort();
    }
    (void)sloppy::read(sloppy::Utf8Text{bytes}, rules);

    check_cell_readers(bytes, rules);

    Text text;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        text.push_back(b < 0x80 ? b : wide_points[b & 63]);
    }
    check_cell_readers(utf8_of(text), rules);
    const SloppyOutcome got = convert_all(text, rules);
    if (got.kind == Kind::Surrogate) {
        fail("surrogate outcome without a surrogate", text, rules);
    }
    if (has_number(got) && got.kind == Kind::Integer &&
        !(static_cast<double>(got.integer) == got.real)) {
        fail("integer and real disagree", text, rules);
    }

    // Scaling multiplies the unscaled value: by the rule-free scale factor anywhere, by one
    // of the four factors as a suffix.
    ReadingRules unscaled = rules;
    unscaled.scale = ReadingRules::Scale::None;
    const SloppyOutcome plain = convert_all(text, unscaled);
    if (has_number(plain) != has_number(got)) {
        fail("scaling changed whether there is a number", text, rules);
    }
    if (has_number(got)) {
        if (rules.scale == ReadingRules::Scale::Anywhere) {
            const double factor = letter_factor(text);
            if (!same_bits(got.real, plain.real * factor)) {
                fail("anywhere scale is not the letter factor", text, rules);
            }
        } else if (rules.scale == ReadingRules::Scale::Suffix) {
            bool found = false;
            for (const double factor : {1.0, 1e3, 1e6, 1e9}) {
                found = found || same_bits(got.real, plain.real * factor);
            }
            if (!found) {
                fail("suffix scale is not one of the factors", text, rules);
            }
        }
    }

    // The sign only ever negates.
    ReadingRules unsigned_rules = rules;
    unsigned_rules.sign = false;
    const SloppyOutcome positive = convert_all(text, unsigned_rules);
    if (has_number(positive) != has_number(got) ||
        (has_number(got) && !same_bits(std::fabs(got.real), positive.real)) ||
        (!rules.sign && std::signbit(got.real))) {
        fail("the sign did more than negate", text, rules);
    }

    // Strictness only ever refuses a text.
    ReadingRules lenient = rules;
    lenient.strict = false;
    const SloppyOutcome lenient_outcome = convert_all(text, lenient);
    if (has_number(got) && !(got == lenient_outcome)) {
        fail("strictness did more than refuse", text, rules);
    }

    // An exponent needs an e or E: without one the exponent rule changes nothing.
    const bool has_e =
        std::any_of(text.begin(), text.end(), [](std::uint32_t c) { return c == 'e' || c == 'E'; });
    ReadingRules no_exponent = rules;
    no_exponent.exponent = false;
    if (!has_e && !(convert_all(text, no_exponent) == got)) {
        fail("the exponent rule changed a text without an e", text, rules);
    }

    // With the point, no scale, no sign, no exponent and no strictness, the value is the
    // rule-free conversion's before scaling; a comma reads a suitable text as the point reads
    // it with the marks swapped.
    ReadingRules point = unscaled;
    point.decimal = ReadingRules::Decimal::Point;
    point.sign = false;
    point.digits = ReadingRules::Digits::Ascii;
    point.exponent = false;
    point.strict = false;
    const SloppyOutcome point_plain = convert_all(text, point);
    const SloppyOutcome reference =
        sloppy::convert_sloppy_text(std::span<const std::uint32_t>(text));
    if (has_number(point_plain) != has_number(reference) ||
        (has_number(reference) &&
         !same_bits(point_plain.real * letter_factor(text), reference.real))) {
        fail("the point rule differs from the rule-free conversion", text, point);
    }
    const Text ready = mirror_ready(text);
    // Under 0 to 9 only: the mirror knows no digits of other scripts.
    ReadingRules comma = rules;
    comma.decimal = ReadingRules::Decimal::Comma;
    comma.digits = ReadingRules::Digits::Ascii;
    ReadingRules point_rules = comma;
    point_rules.decimal = ReadingRules::Decimal::Point;
    if (!(convert_all(ready, comma) == convert_all(swap_marks(ready), point_rules))) {
        fail("a comma does not mirror the point", ready, comma);
    }
    return 0;
}
