// Opt-in reading rules (decimal comma, scale suffixes, signs, exponents, strictness) and the
// conversion under them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sloppy_text.hpp"

namespace sloppy {

// How a text is read. The default value is tumbol's own reading.
struct ReadingRules {
    enum class Decimal : std::uint8_t {
        Point,  // the point is the decimal mark and commas are dropped
        Comma,  // the comma is the decimal mark; points and space groups are dropped
        Auto,   // decided per text from the marks in its run
    };
    enum class Scale : std::uint8_t {
        Anywhere,  // k, m or b anywhere in the text
        Suffix,    // a scale letter or word right after the number, ending a word
        None,      // no scaling
    };
    enum class Digits : std::uint8_t {
        Ascii,  // only 0 to 9 are digits
        Any,    // every decimal digit of Unicode (category Nd), one script a number
    };
    Decimal decimal = Decimal::Point;
    Scale scale = Scale::Anywhere;
    bool sign = false;  // a minus sign or parentheses make the value negative
    Digits digits = Digits::Ascii;
    bool exponent =
        false;            // an e or E, an optional sign and digits right after the number scale it
    bool strict = false;  // no digit may stand outside the number that is read

    [[nodiscard]] constexpr bool is_default() const noexcept {
        return decimal == Decimal::Point && scale == Scale::Anywhere && !sign &&
               digits == Digits::Ascii && !exponent && !strict;
    }
    friend bool operator==(const ReadingRules&, const ReadingRules&) = default;

    // Every set of rules as one small number, the defaults as 0: how a set travels between
    // the Python package and the native code, and how a fuzz input picks one.
    static constexpr int code_count = 144;
    [[nodiscard]] constexpr int to_code() const noexcept {
        return static_cast<int>(decimal) + 3 * static_cast<int>(scale) + 9 * (sign ? 1 : 0) +
               18 * static_cast<int>(digits) + 36 * (exponent ? 1 : 0) + 72 * (strict ? 1 : 0);
    }
    // The rules of `code`, which must lie in [0, code_count).
    static constexpr ReadingRules from_code(int code) noexcept {
        return {static_cast<Decimal>(code % 3),
                static_cast<Scale>(code / 3 % 3),
                code / 9 % 2 != 0,
                static_cast<Digits>(code / 18 % 2),
                code / 36 % 2 != 0,
                code / 72 != 0};
    }
};

// The names of the options' values as the Python package spells them, in the order of the
// enumerations.
inline constexpr std::string_view decimal_names[] = {".", ",", "auto"};
inline constexpr std::string_view scale_names[] = {"anywhere", "suffix", "none"};
inline constexpr std::string_view digits_names[] = {"ascii", "any"};

// A text's bytes and how they are read: as UTF-8 (malformed sequences read as non-letters),
// or as Latin-1, the interpreter's 1-byte str storage, each byte its own code point.
struct Utf8Text {
    std::string_view bytes;
};
struct Latin1Text {
    std::span<const std::uint8_t> bytes;
};

// Converts `text` under rules other than the defaults: what read() calls for them.
SloppyOutcome read_under_rules(Utf8Text text, const ReadingRules& rules) noexcept;
SloppyOutcome read_under_rules(Latin1Text text, const ReadingRules& rules) noexcept;
SloppyOutcome read_under_rules(std::span<const std::uint16_t> text,
                               const ReadingRules& rules) noexcept;
SloppyOutcome read_under_rules(std::span<const std::uint32_t> text,
                               const ReadingRules& rules) noexcept;

// The rule-free conversion of each kind of text. Latin-1 bytes of 0x80 and above stand for
// non-ASCII characters exactly as UTF-8's bytes would, so the rule-free reading of UTF-8
// reads them alike.
inline SloppyOutcome convert_rule_free(Utf8Text text) noexcept {
    return convert_sloppy_text(text.bytes);
}
inline SloppyOutcome convert_rule_free(Latin1Text text) noexcept {
    return convert_sloppy_text(
        std::string_view(reinterpret_cast<const char*>(text.bytes.data()), text.bytes.size()));
}
template <class Unit>
SloppyOutcome convert_rule_free(std::span<const Unit> text) noexcept {
    return convert_sloppy_text(text);
}

// Converts `text` (a Utf8Text, a Latin1Text, or a span of UCS-2 or UCS-4 units) under
// `rules`: the core's one entry for reading rules, and the one place where the default rules
// take the rule-free conversion (inline, so that callers keep that test in registers). With
// the default rules the outcome is exactly `convert_sloppy_text`'s of the same text.
// Otherwise a negative value comes out as a negative `Integer` or `BigInteger` or `Real`,
// and `real` holds the value for every kind with a number. Reads only `text`, allocates
// nothing, never fails. The wide texts give `Surrogate` for a text holding any unit from
// 0xD800 to 0xDFFF, as the rule-free conversion does.
template <class Text>
SloppyOutcome read(Text text, const ReadingRules& rules) noexcept {
    return rules.is_default() ? convert_rule_free(text) : read_under_rules(text, rules);
}

// Whether the sign rule negates the number of a text read with the point as the decimal mark
// and scale letters anywhere, given that the rule-free conversion finds one and it is not
// zero: a minus sign or an opening parenthesis (closed after the amount) stands before its
// run. Such a text's outcome under those rules with `sign` is the rule-free one, negated
// exactly when this is true. `screened` where the text is known to hold a '-', a '(' or (in
// UTF-8) a byte 0x88, so that they are not looked for again.
bool reads_negative(Utf8Text text, bool screened = false) noexcept;
bool reads_negative(Latin1Text text, bool screened = false) noexcept;

// The factor of the scale letters anywhere in a text of bytes (UTF-8 or Latin-1), as the
// reading rules with scale letters anywhere find it.
double scale_anywhere_of(std::string_view bytes) noexcept;

// Whether a code point is a letter of any script (general category L), a currency symbol
// (category Sc), a combining mark (category M) or a format character such as a direction
// mark (category Cf).
bool is_letter(std::uint32_t code_point) noexcept;
bool is_currency_symbol(std::uint32_t code_point) noexcept;
bool is_combining_mark(std::uint32_t code_point) noexcept;
bool is_format_mark(std::uint32_t code_point) noexcept;

// What a character is between a sign and the number: free (a space, a currency symbol or a
// format character), a letter or combining mark, or other; for code points from U+0080.
enum class GapKind : std::uint8_t { Free, Letter, Other };
GapKind gap_kind_beyond_ascii(std::uint32_t code_point) noexcept;

// The value of a decimal digit of any script (category Nd), or -1; the script's zero is the
// code point less the value.
int unicode_digit_value(std::uint32_t code_point) noexcept;

}  // namespace sloppy
