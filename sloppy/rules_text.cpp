// The conversion under the reading rules: its entry points, one template over the widths
// of a text, and the classification of code points by the Unicode tables.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "attributes.hpp"
#include "mark_run.hpp"
#include "outcome.hpp"
#include "point_run.hpp"
#include "rules.hpp"
#include "rules_scale.hpp"
#include "rules_sign.hpp"
#include "text_step.hpp"

namespace sloppy {
namespace {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// letter_ranges, currency_ranges, combining_ranges and format_ranges, sorted and disjoint,
// digit_zeros, the zero of each script's decimal digits in order, and bmp_class_index and
// bmp_class_blocks, the classes below U+10000 (four bits each, 64 code points a block);
// generated at configure time.
#include "rules_unicode_tables.inc"

// The classes of bmp_class_blocks.
enum class BmpClass : std::uint8_t { Other, Currency, Format, Letter, Combining };

// The class of a code point below U+10000: two loads instead of a search.
inline BmpClass bmp_class(std::uint32_t code_point) noexcept {
    const std::uint8_t pair =
        bmp_class_blocks[bmp_class_index[code_point >> 6]][(code_point & 63) >> 1];
    return static_cast<BmpClass>((pair >> ((code_point & 1) * 4)) & 0xF);
}

constexpr std::uint32_t bmp_end = 0x10000;

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], std::uint32_t code_point) noexcept {
    const CodePointRange* after = std::upper_bound(
        std::begin(ranges), std::end(ranges), code_point,
        [](std::uint32_t c, const CodePointRange& r) noexcept { return c < r.first; });
    return after != std::begin(ranges) && code_point <= std::prev(after)->last;
}

}  // namespace

bool is_letter(std::uint32_t code_point) noexcept {
    if (code_point < 0x80) {
        return (code_point | 0x20U) - 'a' < 26;
    }
    if (code_point < bmp_end) {
        return bmp_class(code_point) == BmpClass::Letter;
    }
    return in_ranges(letter_ranges, code_point);
}

bool is_currency_symbol(std::uint32_t code_point) noexcept {
    if (code_point < 0x80) {
        return code_point == '$';
    }
    if (code_point < bmp_end) {
        return bmp_class(code_point) == BmpClass::Currency;
    }
    return in_ranges(currency_ranges, code_point);
}

bool is_combining_mark(std::uint32_t code_point) noexcept {
    if (code_point < bmp_end) {
        return code_point >= 0x300 && bmp_class(code_point) == BmpClass::Combining;
    }
    return in_ranges(combining_ranges, code_point);
}

bool is_format_mark(std::uint32_t code_point) noexcept {
    if (code_point < bmp_end) {
        return code_point >= 0xAD && bmp_class(code_point) == BmpClass::Format;
    }
    return in_ranges(format_ranges, code_point);
}

GapKind gap_kind_beyond_ascii(std::uint32_t code_point) noexcept {
    if (is_space(code_point)) {
        return GapKind::Free;
    }
    if (code_point < bmp_end) {
        switch (bmp_class(code_point)) {
            case BmpClass::Currency:
            case BmpClass::Format:
                return GapKind::Free;
            case BmpClass::Letter:
            case BmpClass::Combining:
                return GapKind::Letter;
            case BmpClass::Other:
                return GapKind::Other;
        }
    }
    if (in_ranges(currency_ranges, code_point) || in_ranges(format_ranges, code_point)) {
        return GapKind::Free;
    }
    return in_ranges(letter_ranges, code_point) || in_ranges(combining_ranges, code_point)
               ? GapKind::Letter
               : GapKind::Other;
}

int unicode_digit_value(std::uint32_t code_point) noexcept {
    if (code_point - '0' < 10) {
        return static_cast<int>(code_point - '0');
    }
    const std::uint32_t* after = std::ranges::upper_bound(digit_zeros, code_point);
    if (after == std::begin(digit_zeros) || code_point - after[-1] >= 10) {
        return -1;
    }
    return static_cast<int>(code_point - after[-1]);
}

namespace {

using Scale = ReadingRules::Scale;

// The point and scale letters anywhere are tumbol's own reading, so the rule-free conversion
// gives the value; only the sign is left to find.
template <class Text, class Unit>
SloppyOutcome convert_signed(const Unit* const begin, const Unit* const end, bool sign) noexcept {
    const SloppyOutcome unsigned_outcome = rule_free(begin, end);
    if (!sign || unsigned_outcome.kind == SloppyOutcome::Kind::NoNumber ||
        unsigned_outcome.real == 0.0 || !negated_by_sign<Text>(begin, end)) {
        return unsigned_outcome;
    }
    return outcome_of(-unsigned_outcome.real);
}

// Whether the text holds a decimal digit outside ASCII.
template <class Text, class Unit>
bool holds_wide_digit(const Unit* p, const Unit* const end) noexcept {
    while ((p = std::find_if(p, end, [](Unit u) noexcept { return unit_value(u) >= 0x80; })) !=
           end) {
        const Step<Unit> step = Text::next(p, end);
        if (unicode_digit_value(step.code_point) >= 0) {
            return true;
        }
        p = step.at;
    }
    return false;
}

// Whether a digit stands in [begin, end) outside `run`: 0 to 9, or (`any_digits`) a decimal
// digit of any script.
template <class Text, class Unit>
bool digit_outside(const Unit* begin, const Run<Unit>& run, const Unit* end,
                   bool any_digits) noexcept {
    const auto digit = [](Unit unit) noexcept { return is_digit(unit_value(unit)); };
    if (std::any_of(begin, run.start, digit) || std::any_of(run.stop, end, digit)) {
        return true;
    }
    return any_digits &&
           (holds_wide_digit<Text>(begin, run.start) || holds_wide_digit<Text>(run.stop, end));
}

// `value` of `run`, negated when the sign rule makes it negative. `amount_end` is past the
// scale suffix when it has been found, or null.
template <class Text, class Unit>
double signed_value(const Unit* const begin, const Unit* const end, const Run<Unit>& run,
                    double value, const Unit* amount_end) noexcept {
    // Zero, which the sign leaves alone, is rare enough to be told last.
    const SignUnits units = sign_units<Text>(begin, run.start, run.stop, end);
    if (units == SignUnits::None || value == 0.0) {
        return value;
    }
    if (amount_end == nullptr) {
        amount_end = suffix_scale<Text>(run.stop, end).end;
    }
    return negative_amount<Text>(begin, run.start, amount_end, end, units) ? -value : value;
}

// The point and scale letters anywhere with an exponent or strictness, and no digit outside
// ASCII: tumbol's own value (signed), unless the run has an exponent or the strictness refuses
// the text.
template <class Text, class Unit>
SloppyOutcome convert_point_anywhere(const Unit* const begin, const Unit* const end,
                                     const ReadingRules& rules) noexcept {
    const SloppyOutcome outcome = convert_signed<Text>(begin, end, rules.sign);
    if ((!rules.exponent && !rules.strict) || outcome.kind == SloppyOutcome::Kind::NoNumber ||
        outcome.kind == SloppyOutcome::Kind::Surrogate) {
        return outcome;
    }
    const Run<Unit> run = point_run<Text>(begin, end, false, rules.exponent);
    if (run.start == nullptr || !run.number) {
        return outcome;
    }
    // Any digit outside ASCII has been ruled out by the caller.
    if (rules.strict && digit_outside<Text>(begin, run, end, false)) {
        return {};
    }
    if (!run.exponent) {
        return outcome;
    }
    const double value = *run.number * scale_anywhere(begin, end);
    return outcome_of(
        rules.sign ? signed_value<Text>(begin, end, run, value, static_cast<const Unit*>(nullptr))
                   : value);
}

template <class Text, class Unit>
SloppyOutcome convert_with_rules(const Unit* const begin, const Unit* const end,
                                 const ReadingRules& rules) noexcept {
    const bool any_digits = rules.digits == ReadingRules::Digits::Any;
    if (rules.decimal == Decimal::Point && rules.scale == Scale::Anywhere &&
        !(any_digits && holds_wide_digit<Text>(begin, end))) {
        return convert_point_anywhere<Text>(begin, end, rules);  // tumbol's reading, nearly
    }
    const Run<Unit> run =
        rules.decimal == Decimal::Point
            ? point_run<Text>(begin, end, any_digits, rules.exponent)
            : (any_digits ? mark_run<Text, true>(begin, end, rules.decimal, rules.exponent)
                          : mark_run<Text, false>(begin, end, rules.decimal, rules.exponent));
    if (!run.number) {
        return {};
    }
    if (rules.strict && digit_outside<Text>(begin, run, end, any_digits)) {
        return {};
    }
    double value = *run.number;
    const Unit* amount_end = nullptr;  // past the scale suffix, found when needed
    if (rules.scale == Scale::Suffix) {
        const SuffixScale<Unit> suffix = suffix_scale<Text>(run.stop, end);
        amount_end = suffix.end;
        value *= suffix.factor;
    } else if (rules.scale == Scale::Anywhere) {
        value *= scale_anywhere(begin, end);
    }
    return outcome_of(rules.sign ? signed_value<Text>(begin, end, run, value, amount_end) : value);
}

template <class Unit>
bool holds_surrogate(std::span<const Unit> text) noexcept {
    return std::any_of(text.begin(), text.end(),
                       [](Unit unit) noexcept { return unit - 0xD800U < 0x800U; });
}

// How each kind of text is read: its units and how to step through them. Latin-1 bytes are
// read as chars, which the digit and letter helpers take.
const char* chars_of(Latin1Text text) noexcept {
    return reinterpret_cast<const char*>(text.bytes.data());
}

template <class T>
struct TextKind;
template <>
struct TextKind<Utf8Text> {
    using Step = Utf8;
    static const char* begin(Utf8Text text) noexcept { return text.bytes.data(); }
    static std::size_t size(Utf8Text text) noexcept { return text.bytes.size(); }
    static bool holds_surrogate(Utf8Text /*text*/) noexcept { return false; }
};
template <>
struct TextKind<Latin1Text> {
    using Step = FixedWidth<char>;
    static const char* begin(Latin1Text text) noexcept { return chars_of(text); }
    static std::size_t size(Latin1Text text) noexcept { return text.bytes.size(); }
    static bool holds_surrogate(Latin1Text /*text*/) noexcept { return false; }
};
template <class Unit>
struct TextKind<std::span<const Unit>> {
    using Step = FixedWidth<Unit>;
    static const Unit* begin(std::span<const Unit> text) noexcept { return text.data(); }
    static std::size_t size(std::span<const Unit> text) noexcept { return text.size(); }
    // UCS-2 and UCS-4 texts may hold surrogates.
    static bool holds_surrogate(std::span<const Unit> text) noexcept {
        return sloppy::holds_surrogate(text);
    }
};

template <class T>
SloppyOutcome read_text(T text, const ReadingRules& rules) noexcept {
    using Kind = TextKind<T>;
    // Under the sign alone, the rule-free conversion that comes first finds any surrogate.
    if (!(rules.decimal == Decimal::Point && rules.scale == Scale::Anywhere &&
          rules.digits == ReadingRules::Digits::Ascii) &&
        Kind::holds_surrogate(text)) {
        return {SloppyOutcome::Kind::Surrogate, 0, 0.0};
    }
    const auto* const begin = Kind::begin(text);
    return convert_with_rules<typename Kind::Step>(begin, begin + Kind::size(text), rules);
}

}  // namespace

SloppyOutcome read_under_rules(Utf8Text text, const ReadingRules& rules) noexcept {
    return read_text(text, rules);
}

SloppyOutcome read_under_rules(Latin1Text text, const ReadingRules& rules) noexcept {
    return read_text(text, rules);
}

SloppyOutcome read_under_rules(std::span<const std::uint16_t> text,
                               const ReadingRules& rules) noexcept {
    return read_text(text, rules);
}

SloppyOutcome read_under_rules(std::span<const std::uint32_t> text,
                               const ReadingRules& rules) noexcept {
    return read_text(text, rules);
}

double scale_anywhere_of(std::string_view bytes) noexcept {
    return scale_anywhere(bytes.data(), bytes.data() + bytes.size());
}

bool reads_negative(Utf8Text text, bool screened) noexcept {
    return negated_by_sign<Utf8>(text.bytes.data(), text.bytes.data() + text.bytes.size(),
                                 screened);
}

bool reads_negative(Latin1Text text, bool screened) noexcept {
    const char* const begin = chars_of(text);
    return negated_by_sign<FixedWidth<char>>(begin, begin + text.bytes.size(), screened);
}

}  // namespace sloppy
