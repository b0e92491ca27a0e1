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
#include "decimal.hpp"
#include "digit_run.hpp"
#include "rules.hpp"
#include "scale_letters.hpp"
#include "short_run.hpp"
#include "survey.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

namespace sloppy {
namespace {

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// letter_ranges and currency_ranges, sorted and disjoint; generated at configure time.
#include "rules_unicode_tables.inc"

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
    return in_ranges(letter_ranges, code_point);
}

bool is_currency_symbol(std::uint32_t code_point) noexcept {
    if (code_point < 0x80) {
        return code_point == '$';
    }
    return in_ranges(currency_ranges, code_point);
}

namespace {

using Decimal = ReadingRules::Decimal;
using Scale = ReadingRules::Scale;

// Stands for a malformed UTF-8 byte: no letter, space, sign or currency symbol.
constexpr std::uint32_t replacement = 0xFFFD;

template <class Unit>
struct Step {
    std::uint32_t code_point;
    const Unit* at;  // past the code point going forward, at its start going backward
};

// The code points of a text of one unit each: Latin-1 bytes, UCS-2 or UCS-4 units.
template <class Unit>
struct FixedWidth {
    static Step<Unit> next(const Unit* p, const Unit* /*end*/) noexcept {
        return {unit_value(*p), p + 1};
    }
    static Step<Unit> previous(const Unit* /*begin*/, const Unit* p) noexcept {
        return {unit_value(p[-1]), p - 1};
    }
};

struct Utf8 {
    static Step<char> next(const char* p, const char* end) noexcept {
        const std::uint32_t lead = unit_value(*p);
        if (lead < 0x80) {
            return {lead, p + 1};
        }
        std::ptrdiff_t length = 0;
        std::uint32_t code_point = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xE0U) == 0xC0U) {
            length = 2;
            code_point = lead & 0x1FU;
            smallest = 0x80;
        } else if ((lead & 0xF0U) == 0xE0U) {
            length = 3;
            code_point = lead & 0x0FU;
            smallest = 0x800;
        } else if ((lead & 0xF8U) == 0xF0U) {
            length = 4;
            code_point = lead & 0x07U;
            smallest = 0x10000;
        } else {
            return {replacement, p + 1};
        }
        if (end - p < length) {
            return {replacement, p + 1};
        }
        for (std::ptrdiff_t i = 1; i < length; ++i) {
            const std::uint32_t byte = unit_value(p[i]);
            if ((byte & 0xC0U) != 0x80U) {
                return {replacement, p + 1};
            }
            code_point = code_point << 6 | (byte & 0x3FU);
        }
        if (code_point < smallest || code_point > 0x10FFFF || code_point - 0xD800U < 0x800U) {
            return {replacement, p + 1};
        }
        return {code_point, p + length};
    }

    static Step<char> previous(const char* begin, const char* p) noexcept {
        if (unit_value(p[-1]) < 0x80) {
            return {unit_value(p[-1]), p - 1};
        }
        const char* start = p - 1;
        for (int back = 0; start != begin && back < 3 && (unit_value(*start) & 0xC0U) == 0x80U;
             ++back) {
            --start;
        }
        const Step<char> step = next(start, p);
        if (step.at == p) {
            return {step.code_point, start};
        }
        return {replacement, p - 1};
    }
};

constexpr bool is_space(std::uint32_t c) noexcept {
    return c == ' ' || c == 0xA0 || c == 0x202F || c == 0x2009;
}

constexpr bool is_group_space(std::uint32_t c) noexcept {
    return is_space(c) || c == '\'' || c == 0x2019;
}

constexpr bool is_mark(std::uint32_t c) noexcept { return c == '.' || c == ','; }

// Digits, points and commas: the units that may start a run, as bits of one word.
constexpr std::uint64_t digits_and_marks =
    std::uint64_t{0x3FF} << '0' | std::uint64_t{1} << '.' | std::uint64_t{1} << ',';

#if SLOPPY_VECTOR_LEVEL > 0
// The bytes of the sixteen at `at` that are digits, points or (when `Members` holds it)
// commas, as mask bits. SSE2 is part of every x86-64 CPU.
template <std::uint64_t Members>
unsigned members_of_16(const char* at) noexcept {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte is a digit when clamping it into '0'..'9' from either side gives the same.
    const __m128i digits = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8('0')),
                                          _mm_min_epu8(bytes, _mm_set1_epi8('9')));
    __m128i hits = _mm_or_si128(digits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
    if constexpr ((Members >> ',' & 1U) != 0) {
        hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// The first unit of [p, end) among `Members` (digits and marks, or digits and the point),
// or `end`.
template <std::uint64_t Members, class Unit>
const Unit* find_first_of(const Unit* p, const Unit* const end) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    if constexpr (std::is_same_v<Unit, char>) {
        if (end - p >= 16) {
            // A vector at a time; the last one ends at the text's end and may overlap the one
            // before it, in which it finds nothing that one did not.
            for (; end - p > 16; p += 16) {
                if (const unsigned hits = members_of_16<Members>(p); hits != 0) {
                    return p + std::countr_zero(hits);
                }
            }
            const unsigned tail = members_of_16<Members>(end - 16);
            return tail != 0 ? end - 16 + std::countr_zero(tail) : end;
        }
    }
#endif
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c < 64 && (Members >> c & 1U) != 0) {
            break;
        }
    }
    return p;
}

constexpr std::uint64_t digits_and_point = std::uint64_t{0x3FF} << '0' | std::uint64_t{1} << '.';

template <class Unit>
const Unit* find_digit_or_mark(const Unit* p, const Unit* const end) noexcept {
    return find_first_of<digits_and_marks>(p, end);
}

template <class Unit>
bool digit_at(const Unit* p, const Unit* end) noexcept {
    return p != end && is_digit(unit_value(*p));
}

// Exactly three digits at `p`, and no fourth.
template <class Unit>
bool three_digits_at(const Unit* p, const Unit* end) noexcept {
    return end - p >= 3 && is_digit(unit_value(p[0])) && is_digit(unit_value(p[1])) &&
           is_digit(unit_value(p[2])) && !digit_at(p + 3, end);
}

// The largest binary64 value below 2^63, as in the rule-free conversion.
constexpr double largest_int64_double = 9223372036854774784.0;

SloppyOutcome outcome_of(double value) noexcept {
    using Kind = SloppyOutcome::Kind;
    if (std::fabs(value) <= largest_int64_double) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            return {Kind::Integer, whole, value};
        }
        return {Kind::Real, 0, value};
    }
    if (std::isinf(value)) {
        return {Kind::Real, 0, value};
    }
    return {Kind::BigInteger, 0, value};
}

// The factor of the strongest scale letter anywhere in the text, found as the rule-free
// conversion finds it: short byte texts by their own test, long texts by the chosen kernel.
template <class Unit>
double scale_anywhere(const Unit* begin, const Unit* end) noexcept {
    const auto n = static_cast<std::size_t>(end - begin);
    if constexpr (sizeof(Unit) == 1) {
        const auto* bytes = reinterpret_cast<const char*>(begin);
        if (n < long_text) {
            return scale_factor_of(std::string_view(bytes, n));
        }
        return scale_factor_of(chosen_kernel().bytes(bytes, n).letter);
    } else {
        if (n < long_text) {
            return scale_factor_of(survey_reference(begin, n).letter);
        }
        if constexpr (sizeof(Unit) == 2) {
            return scale_factor_of(chosen_kernel().ucs2(begin, n).letter);
        } else {
            return scale_factor_of(chosen_kernel().ucs4(begin, n).letter);
        }
    }
}

template <class Unit>
struct Run {
    const Unit* start = nullptr;  // its first unit; null when the text holds none
    const Unit* stop = nullptr;   // past its last unit
    std::optional<double> number;
};

// A run that the one-pass reads below cannot round exactly, or of more than 19 digits,
// read by the gatherer from `start` as the rule-free conversion reads it.
template <class Unit>
SLOPPY_NOINLINE std::optional<double> gather_point_run(const Unit* start,
                                                       const Unit* end) noexcept {
    const DigitRun digits = gather_digit_run(start, end);
    if (digits.shape == DigitRun::Shape::Empty || digits.shape == DigitRun::Shape::Rejected) {
        return std::nullopt;
    }
    return to_binary64(digits);
}

// tumbol's run: from the first digit or point through digits, points and commas, read in
// one pass that also finds where it ends. The gatherer reads the long ones.
template <class Unit>
Run<Unit> point_run(const Unit* begin, const Unit* end) noexcept {
    Run<Unit> run;
    const Unit* const start = find_first_of<digits_and_point>(begin, end);
    if (start == end) {
        return run;
    }
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;
    bool seen_point = false;
    const Unit* p = start;
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');  // may wrap past 19 digits, which go the long way
            ++digits;
        } else if (c == '.') {
            if (seen_point) {
                return run;  // two points
            }
            seen_point = true;
            whole_digits = digits;
        } else if (c != ',') {
            break;
        }
    }
    run.start = start;
    run.stop = p;
    if (digits == 0) {
        return run;  // a point alone
    }
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, seen_point ? digits - whole_digits : 0);
    }
    if (!run.number) {
        run.number = gather_point_run(start, end);
    }
    return run;
}

// A run of more than 19 digits, or one whose value the short read cannot round exactly:
// its digits with `decimal` as the point are copied for the gatherer, compacted so that it
// reads the same value. Whole digits past the binary64 range and fraction digits past those
// that can decide the rounding are left out, a '1' standing for any non-zero ones among
// the latter.
template <class Unit>
SLOPPY_NOINLINE double read_long_mark_run(const Unit* start, const Unit* stop,
                                          std::uint32_t decimal) noexcept {
    constexpr std::size_t whole_cap = DigitRun::max_whole_digits + 1;
    constexpr std::size_t fraction_cap =
        DigitRun::max_leading_fraction_zeros + DigitRun::max_significant + 1;
    char chars[1 + whole_cap + 1 + fraction_cap + 1];
    std::size_t length = 0;
    std::size_t whole = 0;  // significant whole digits
    std::size_t fraction = 0;
    bool in_fraction = false;
    bool cut_non_zero = false;
    for (const Unit* p = start; p != stop; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == decimal) {
            chars[length++] = '.';
            in_fraction = true;
        } else if (!is_digit(c)) {
            continue;
        } else if (in_fraction) {
            if (fraction < fraction_cap) {
                chars[length++] = static_cast<char>(c);
                ++fraction;
            } else {
                cut_non_zero = cut_non_zero || c != '0';
            }
        } else if (whole == 0 && c == '0') {
            if (length == 0) {
                chars[length++] = '0';  // one leading zero keeps a digit before any point
            }
        } else if (whole++ < whole_cap) {
            chars[length++] = static_cast<char>(c);
        }
    }
    if (cut_non_zero) {
        chars[length++] = '1';
    }
    return to_binary64(gather_digit_run(static_cast<const char*>(chars), chars + length));
}

// The run for a comma or an automatic decimal mark: from the first digit, or a mark right
// before a digit and not right after a letter, through digits, marks right before a digit and,
// before the first mark, group spaces between digits that have exactly three digits after them.
template <class Text, class Unit>
Run<Unit> mark_run(const Unit* begin, const Unit* end, Decimal decimal) noexcept {
    Run<Unit> run;
    const Unit* start = begin;
    for (;; ++start) {
        start = find_digit_or_mark(start, end);
        if (start == end) {
            return run;
        }
        if (is_digit(unit_value(*start))) {
            break;
        }
        // «.5» starts with its point, but «Rs.300» with its digits.
        if (digit_at(start + 1, end) &&
            (start == begin || !is_letter(Text::previous(begin, start).code_point))) {
            break;
        }
    }

    std::size_t commas = 0;
    std::size_t points = 0;
    std::uint32_t last_mark = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;         // digits before the first mark
    std::size_t digits_after_mark = 0;    // digits after the last mark
    std::size_t digits_before_comma = 0;  // digits before the first comma
    std::uint64_t mantissa = 0;           // all digits, while there are at most 19
    const Unit* p = start;
    while (p != end) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            ++digits_after_mark;
            ++p;
        } else if (is_mark(c) && digit_at(p + 1, end)) {
            if (last_mark == 0) {
                whole_digits = digits;
            }
            if (c == ',' && commas == 0) {
                digits_before_comma = digits;
            }
            (c == ',' ? commas : points) += 1;
            last_mark = c;
            digits_after_mark = 0;
            ++p;
        } else if (last_mark == 0 && p != start && is_digit(unit_value(p[-1]))) {
            const Step<Unit> step = Text::next(p, end);
            if (!is_group_space(step.code_point) || !three_digits_at(step.at, end)) {
                break;
            }
            p = step.at;
        } else {
            break;
        }
    }
    run.start = start;
    run.stop = p;
    if (last_mark == 0) {
        whole_digits = digits;
    }

    // Which mark is the decimal mark; 0 for none.
    std::uint32_t mark = 0;
    if (decimal == Decimal::Comma) {
        if (commas > 1) {
            return run;  // a second comma, as two points do
        }
        mark = commas == 1 ? ',' : 0;
        digits_after_mark = digits - digits_before_comma;
    } else if (commas != 0 && points != 0) {
        if ((last_mark == ',' ? commas : points) > 1) {
            return run;
        }
        mark = last_mark;  // «1.234,56», «1,234.56»
    } else if (commas + points == 1) {
        const bool grouping = digits_after_mark == 3 && whole_digits >= 1 && whole_digits <= 3 &&
                              unit_value(*start) != '0';
        mark = grouping ? 0 : last_mark;  // «1,234», «Rp 31.500» group; «35,70», «0.500» not
    }  // no mark, or one repeated: it groups

    const std::size_t fraction_digits = mark == 0 ? 0 : digits_after_mark;
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, fraction_digits);
    }
    if (!run.number) {
        run.number = read_long_mark_run(start, p, mark);
    }
    return run;
}

struct ScaleWord {
    std::string_view rest;  // the letters after the first, lower case
    double factor;
};

constexpr ScaleWord k_words[] = {{"", 1e3}};
constexpr ScaleWord t_words[] = {{"housand", 1e3}};
constexpr ScaleWord m_words[] = {{"illion", 1e6}, {"io", 1e6}, {"rd", 1e9}, {"", 1e6}};
constexpr ScaleWord b_words[] = {{"illion", 1e9}, {"n", 1e9}, {"", 1e9}};

template <class Unit>
struct SuffixScale {
    double factor;
    const Unit* end;  // past the scale word, or the run's end when there is none
};

// A scale letter or word right after the run or after one space, that no letter follows.
template <class Text, class Unit>
SLOPPY_ALWAYS_INLINE SuffixScale<Unit> suffix_scale(const Unit* stop, const Unit* end) noexcept {
    const Unit* p = stop;
    if (p == end) {
        return {1.0, stop};
    }
    if (unit_value(*p) == ' ') {
        ++p;
    } else if (unit_value(*p) >= 0x80) {
        const Step<Unit> step = Text::next(p, end);
        if (!is_space(step.code_point)) {
            return {1.0, stop};  // no letter k, m, b or t
        }
        p = step.at;
    }
    if (p == end) {
        return {1.0, stop};
    }
    std::span<const ScaleWord> words;
    switch (unit_value(*p) | 0x20U) {
        case 'k':
            words = k_words;
            break;
        case 't':
            words = t_words;
            break;
        case 'm':
            words = m_words;
            break;
        case 'b':
            words = b_words;
            break;
        default:
            return {1.0, stop};
    }
    ++p;
    for (const ScaleWord& scale : words) {
        if (static_cast<std::size_t>(end - p) < scale.rest.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < scale.rest.size() && matches; ++i) {
            const std::uint32_t c = unit_value(p[i]);
            matches = c < 0x80 && (c | 0x20U) == static_cast<unsigned char>(scale.rest[i]);
        }
        const Unit* const after = p + scale.rest.size();
        if (matches && (after == end || !is_letter(Text::next(after, end).code_point))) {
            return {scale.factor, after};
        }
    }
    return {1.0, stop};
}

constexpr bool is_minus(std::uint32_t c) noexcept { return c == '-' || c == 0x2212; }

// Whether the text holds a unit that may belong to a minus sign or a parenthesis: '-', '('
// or, in UTF-8, the byte 0x88 of U+2212 (which a few other characters share). Most texts hold
// none, and then the search for a sign is skipped.
SLOPPY_ALWAYS_INLINE bool may_hold_sign(const char* p, const char* end, bool utf8) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    const auto n = static_cast<std::size_t>(end - p);
    const __m128i minus = _mm_set1_epi8('-');
    const __m128i parenthesis = _mm_set1_epi8('(');
    const __m128i wide_minus = _mm_set1_epi8(static_cast<char>(utf8 ? 0x88 : '-'));
    const auto any_in = [&](__m128i bytes) noexcept {
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, minus), _mm_cmpeq_epi8(bytes, parenthesis)),
            _mm_cmpeq_epi8(bytes, wide_minus));
        return _mm_movemask_epi8(hits) != 0;
    };
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            if (any_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))) {
                return true;
            }
        }
        return any_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
    }
    // Shorter texts fit one vector, gathered from two loads that overlap (zeros fill the rest,
    // and a zero byte is none of the three).
    if (n >= 8) {
        long long head = 0;
        long long tail = 0;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, end - 8, 8);
        return any_in(_mm_set_epi64x(tail, head));
    }
    if (n >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, end - 4, 4);
        return any_in(_mm_cvtsi64_si128(static_cast<long long>(head | std::uint64_t{tail} << 32)));
    }
#endif
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == '-' || c == '(' || (utf8 && c == 0x88)) {
            return true;
        }
    }
    return false;
}

// The same for UCS-2 units: '-', '(' or U+2212, eight units a vector from two loads that may
// overlap, or one by one in a text of fewer than eight.
bool may_hold_sign(const std::uint16_t* p, const std::uint16_t* end) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    const auto n = static_cast<std::size_t>(end - p);
    if (n >= 8) {
        const auto any_in = [](const std::uint16_t* at) noexcept {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hits =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('-')),
                                          _mm_cmpeq_epi16(units, _mm_set1_epi16('('))),
                             _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(0x2212))));
            return _mm_movemask_epi8(hits) != 0;
        };
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (any_in(p + i)) {
                return true;
            }
        }
        return any_in(end - 8);
    }
#endif
    for (; p != end; ++p) {
        if (*p == '-' || *p == '(' || *p == 0x2212) {
            return true;
        }
    }
    return false;
}

// UCS-4 texts are not searched: a unit-by-unit search costs what it would save.
template <class Text, class Unit>
bool may_hold_sign(const Unit* p, const Unit* end) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return may_hold_sign(p, end, std::is_same_v<Text, Utf8>);
    } else if constexpr (sizeof(Unit) == 2) {
        return may_hold_sign(p, end);
    } else {
        return true;
    }
}

enum class SignBefore : std::uint8_t { None, Minus, Parenthesis };

// What stands before the run, past spaces and currency symbols: a minus sign (with no letter
// or digit right before it), an opening parenthesis, or neither.
template <class Text, class Unit>
SignBefore sign_before(const Unit* begin, const Unit* start) noexcept {
    const Unit* p = start;
    while (p != begin) {
        const std::uint32_t c = unit_value(p[-1]);
        if (c < 0x80) {
            if (c != ' ' && c != '$') {
                break;  // the ASCII space and currency symbol, without a table look-up
            }
            --p;
            continue;
        }
        const Step<Unit> step = Text::previous(begin, p);
        if (!is_space(step.code_point) && !is_currency_symbol(step.code_point)) {
            break;
        }
        p = step.at;
    }
    if (p == begin) {
        return SignBefore::None;
    }
    const Step<Unit> before = Text::previous(begin, p);
    if (is_minus(before.code_point)) {
        if (before.at == begin) {
            return SignBefore::Minus;
        }
        const std::uint32_t c = Text::previous(begin, before.at).code_point;
        return is_letter(c) || is_digit(c) ? SignBefore::None : SignBefore::Minus;
    }
    return before.code_point == '(' ? SignBefore::Parenthesis : SignBefore::None;
}

// Whether a closing parenthesis follows the amount, past spaces and currency symbols.
template <class Text, class Unit>
bool closes_after(const Unit* amount_end, const Unit* end) noexcept {
    const Unit* q = amount_end;
    while (q != end) {
        const Step<Unit> step = Text::next(q, end);
        if (!is_space(step.code_point) && !is_currency_symbol(step.code_point)) {
            break;
        }
        q = step.at;
    }
    return q != end && unit_value(*q) == ')';
}

// The rule-free conversion of the same units.
SloppyOutcome rule_free(const char* begin, const char* end) noexcept {
    return convert_sloppy_text(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}
template <class Unit>
SloppyOutcome rule_free(const Unit* begin, const Unit* end) noexcept {
    return convert_sloppy_text(std::span<const Unit>(begin, end));
}

// Whether the sign makes negative the number that the point and scale letters anywhere read
// in a text, when there is one and it is not zero.
template <class Text, class Unit>
bool negated_by_sign(const Unit* const begin, const Unit* const end) noexcept {
    if (!may_hold_sign<Text>(begin, end)) {
        return false;
    }
    const Unit* const start = find_first_of<digits_and_point>(begin, end);
    const SignBefore sign = sign_before<Text>(begin, start);
    if (sign == SignBefore::Parenthesis) {
        const Unit* stop = start;
        while (stop != end && (is_digit(unit_value(*stop)) || is_mark(unit_value(*stop)))) {
            ++stop;
        }
        return closes_after<Text>(suffix_scale<Text>(stop, end).end, end);
    }
    return sign == SignBefore::Minus;
}

// The point and scale letters anywhere are tumbol's own reading, so the rule-free conversion
// gives the value; only the sign is left to find.
template <class Text, class Unit>
SloppyOutcome convert_signed(const Unit* const begin, const Unit* const end) noexcept {
    const SloppyOutcome unsigned_outcome = rule_free(begin, end);
    if (unsigned_outcome.kind == SloppyOutcome::Kind::NoNumber || unsigned_outcome.real == 0.0 ||
        !negated_by_sign<Text>(begin, end)) {
        return unsigned_outcome;
    }
    return outcome_of(-unsigned_outcome.real);
}

template <class Text, class Unit>
SloppyOutcome convert_with_rules(const Unit* const begin, const Unit* const end,
                                 const ReadingRules& rules) noexcept {
    if (rules.decimal == Decimal::Point && rules.scale == Scale::Anywhere) {
        return convert_signed<Text>(begin, end);  // the sign is all that differs
    }
    const Run<Unit> run = rules.decimal == Decimal::Point
                              ? point_run(begin, end)
                              : mark_run<Text>(begin, end, rules.decimal);
    if (!run.number) {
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
    // A sign stands before the run, so only the units before it are screened for one.
    if (rules.sign && value != 0.0 && may_hold_sign<Text>(begin, run.start)) {
        const SignBefore sign = sign_before<Text>(begin, run.start);
        if (sign == SignBefore::Parenthesis && amount_end == nullptr) {
            amount_end = suffix_scale<Text>(run.stop, end).end;
        }
        if (sign == SignBefore::Minus ||
            (sign == SignBefore::Parenthesis && closes_after<Text>(amount_end, end))) {
            value = -value;
        }
    }
    return outcome_of(value);
}

template <class Unit>
bool holds_surrogate(std::span<const Unit> text) noexcept {
    return std::any_of(text.begin(), text.end(),
                       [](Unit unit) noexcept { return unit - 0xD800U < 0x800U; });
}

}  // namespace

SloppyOutcome convert_sloppy_text(std::string_view text, const ReadingRules& rules) noexcept {
    if (rules.is_default()) {
        return convert_sloppy_text(text);
    }
    return convert_with_rules<Utf8>(text.data(), text.data() + text.size(), rules);
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint8_t> text,
                                  const ReadingRules& rules) noexcept {
    // Latin-1 bytes are read as chars, which the digit and letter helpers take; each byte is
    // its own code point.
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
    if (rules.is_default()) {
        return convert_sloppy_text(bytes);
    }
    return convert_with_rules<FixedWidth<char>>(bytes.data(), bytes.data() + bytes.size(), rules);
}

bool reads_negative(std::string_view text) noexcept {
    return negated_by_sign<Utf8>(text.data(), text.data() + text.size());
}

bool reads_negative(std::span<const std::uint8_t> text) noexcept {
    const auto* const begin = reinterpret_cast<const char*>(text.data());
    return negated_by_sign<FixedWidth<char>>(begin, begin + text.size());
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint16_t> text,
                                  const ReadingRules& rules) noexcept {
    if (rules.is_default()) {
        return convert_sloppy_text(text);
    }
    // Under the sign alone, the rule-free conversion that comes first finds any surrogate.
    if (!(rules.decimal == Decimal::Point && rules.scale == Scale::Anywhere) &&
        holds_surrogate(text)) {
        return {SloppyOutcome::Kind::Surrogate, 0, 0.0};
    }
    return convert_with_rules<FixedWidth<std::uint16_t>>(text.data(), text.data() + text.size(),
                                                         rules);
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint32_t> text,
                                  const ReadingRules& rules) noexcept {
    if (rules.is_default()) {
        return convert_sloppy_text(text);
    }
    // Under the sign alone, the rule-free conversion that comes first finds any surrogate.
    if (!(rules.decimal == Decimal::Point && rules.scale == Scale::Anywhere) &&
        holds_surrogate(text)) {
        return {SloppyOutcome::Kind::Surrogate, 0, 0.0};
    }
    return convert_with_rules<FixedWidth<std::uint32_t>>(text.data(), text.data() + text.size(),
                                                         rules);
}

}  // namespace sloppy
