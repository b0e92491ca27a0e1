// The sign rule: a minus sign or an opening parenthesis before the number, a closing one
// after the amount.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "attributes.hpp"
#include "rules.hpp"
#include "rules_scale.hpp"
#include "short_load.hpp"
#include "sloppy_text.hpp"
#include "text_step.hpp"
#include "thresholds.hpp"  // SLOPPY_VECTOR_LEVEL

#if SLOPPY_X86_LEVEL > 0
#include <emmintrin.h>
#elif SLOPPY_NEON
#include <arm_neon.h>

#include "kernels/neon_bits.hpp"
#endif

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

constexpr bool is_minus(std::uint32_t c) noexcept { return c == '-' || c == 0x2212; }

// Whether the text holds a unit that may belong to a minus sign or (`opening`) an opening
// parenthesis: '-', '(' or, in UTF-8, the byte 0x88 of U+2212 (which a few other characters
// share). Most texts hold none, and then the search for a sign is skipped.
SLOPPY_ALWAYS_INLINE bool may_hold_sign(const char* p, const char* end, bool utf8,
                                        bool opening) noexcept {
#if SLOPPY_X86_LEVEL > 0
    const auto n = static_cast<std::size_t>(end - p);
    const __m128i minus = _mm_set1_epi8('-');
    const __m128i parenthesis = _mm_set1_epi8(opening ? '(' : '-');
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
    // Shorter texts fit one vector, gathered from loads that overlap (zeros fill the rest,
    // and a zero byte is none of the three).
    const ShortLoad words = load_short_text(p, n);
    return any_in(
        _mm_set_epi64x(static_cast<long long>(words.tail), static_cast<long long>(words.head)));
#elif SLOPPY_NEON
    // The same steps with NEON (every 64-bit ARM CPU).
    const auto n = static_cast<std::size_t>(end - p);
    const uint8x16_t minus = vdupq_n_u8('-');
    const uint8x16_t parenthesis = vdupq_n_u8(opening ? '(' : '-');
    const uint8x16_t wide_minus = vdupq_n_u8(static_cast<std::uint8_t>(utf8 ? 0x88 : '-'));
    const auto any_in = [&](uint8x16_t bytes) noexcept {
        return neon::any(vorrq_u8(vorrq_u8(vceqq_u8(bytes, minus), vceqq_u8(bytes, parenthesis)),
                                  vceqq_u8(bytes, wide_minus)));
    };
    if (n >= 16) {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            if (any_in(neon::load(p + i))) {
                return true;
            }
        }
        return any_in(neon::load(end - 16));
    }
    const ShortLoad words = load_short_text(p, n);
    return any_in(neon::from_words(words.head, words.tail));
#else
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == '-' || (opening && c == '(') || (utf8 && c == 0x88)) {
            return true;
        }
    }
    return false;
#endif
}

// The same for UCS-2 units: '-', '(' (`opening`) or U+2212, eight units a vector from two loads
// that may overlap, or one by one in a text of fewer than eight.
bool may_hold_sign(const std::uint16_t* p, const std::uint16_t* end, bool opening) noexcept {
    const std::uint16_t parenthesis = opening ? std::uint16_t{'('} : std::uint16_t{'-'};
#if SLOPPY_X86_LEVEL > 0
    const auto n = static_cast<std::size_t>(end - p);
    if (n >= 8) {
        const auto any_in = [parenthesis](const std::uint16_t* at) noexcept {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(
                    _mm_cmpeq_epi16(units, _mm_set1_epi16('-')),
                    _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(parenthesis)))),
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
#elif SLOPPY_NEON
    const auto n = static_cast<std::size_t>(end - p);
    if (n >= 8) {
        const auto any_in = [parenthesis](const std::uint16_t* at) noexcept {
            const uint16x8_t units = vld1q_u16(at);
            const uint16x8_t hits = vorrq_u16(vorrq_u16(vceqq_u16(units, vdupq_n_u16('-')),
                                                        vceqq_u16(units, vdupq_n_u16(parenthesis))),
                                              vceqq_u16(units, vdupq_n_u16(0x2212)));
            return neon::any(vreinterpretq_u8_u16(hits));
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
        if (*p == '-' || *p == parenthesis || *p == 0x2212) {
            return true;
        }
    }
    return false;
}

// UCS-4 texts are not searched: a unit-by-unit search costs what it would save.
template <class Text, class Unit>
bool may_hold_sign(const Unit* p, const Unit* end, bool opening = true) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return may_hold_sign(p, end, std::is_same_v<Text, Utf8>, opening);
    } else if constexpr (sizeof(Unit) == 2) {
        return may_hold_sign(p, end, opening);
    } else {
        return true;
    }
}

enum class SignBefore : std::uint8_t { None, Minus, Parenthesis };

// A decimal digit of any script, for telling a hyphen from a minus sign.
inline bool is_any_digit(std::uint32_t c) noexcept {
    return c - '0' < 10 || (c >= 0x80 && unicode_digit_value(c) >= 0);
}

// What may stand between a sign and the number: spaces, currency symbols and direction marks
// freely, points and slashes, and up to `currency_letters` letters and combining marks, which
// currency codes and abbreviations are written in («US$», «F CFA», «B/.», «රු.»).
constexpr int currency_letters = 4;

inline GapKind gap_kind(std::uint32_t c) noexcept {
    if (c < 0x80) {
        if (c == ' ' || c == '$' || c == '.' || c == '/') {
            return GapKind::Free;
        }
        return (c | 0x20U) - 'a' < 26 ? GapKind::Letter : GapKind::Other;
    }
    return gap_kind_beyond_ascii(c);
}

template <class Unit>
struct CurrencyText {
    const Unit* start;
    bool letters;  // whether it holds letters or combining marks
};

// Where the currency text that ends at `p` starts.
template <class Text, class Unit>
CurrencyText<Unit> currency_text_before(const Unit* begin, const Unit* p) noexcept {
    int letters = 0;
    while (p != begin) {
        const Step<Unit> step = step_before<Text>(begin, p);
        const GapKind kind = gap_kind(step.code_point);
        if (kind == GapKind::Other || (kind == GapKind::Letter && ++letters > currency_letters)) {
            break;
        }
        p = step.at;
    }
    return {p, letters != 0};
}

// Where the currency text that starts at `p` ends. No slash: «Rs.300/-» is no negative amount.
template <class Text, class Unit>
const Unit* currency_text_after(const Unit* p, const Unit* end) noexcept {
    int letters = 0;
    while (p != end) {
        const Step<Unit> step = step_at<Text>(p, end);
        const GapKind kind = step.code_point == '/' ? GapKind::Other : gap_kind(step.code_point);
        if (kind == GapKind::Other || (kind == GapKind::Letter && ++letters > currency_letters)) {
            break;
        }
        p = step.at;
    }
    return p;
}

// Whether a currency code or abbreviation ends at `p`: three or four letters and points that
// start with a capital and a word («EUR-5», «Bs.S-5», «FCFA-5»; not «X-5» or «pre-5»).
template <class Text, class Unit>
bool currency_code_before(const Unit* begin, const Unit* p) noexcept {
    int letters = 0;
    const Unit* first = p;
    for (; p != begin; --p) {
        const std::uint32_t c = unit_value(p[-1]);
        if (c == '.') {
            continue;
        }
        if ((c | 0x20U) - 'a' >= 26 || letters == 4) {
            break;
        }
        ++letters;
        first = p - 1;
    }
    if (letters < 3 || unit_value(*first) - 'A' >= 26) {
        return false;
    }
    if (first == begin) {
        return true;
    }
    const std::uint32_t c = step_before<Text>(begin, first).code_point;
    return !is_letter(c) && !is_any_digit(c) && c != '.';
}

// What stands before the run, past currency text: a minus sign (with no letter or digit right
// before it, unless a currency code), an opening parenthesis, or neither. A minus sign before
// letters that the amount ends a word with is a hyphen or a flag: «-Xmx4g».
template <class Text, class Unit>
SignBefore sign_before(const Unit* begin, const Unit* start, const Unit* amount_end,
                       const Unit* end) noexcept {
    const CurrencyText<Unit> text = currency_text_before<Text>(begin, start);
    const Unit* const p = text.start;
    if (p == begin) {
        return SignBefore::None;
    }
    const Step<Unit> before = step_before<Text>(begin, p);
    if (is_minus(before.code_point) && text.letters && amount_end != end &&
        is_letter(step_at<Text>(amount_end, end).code_point)) {
        return SignBefore::None;
    }
    if (is_minus(before.code_point)) {
        if (before.at == begin) {
            return SignBefore::Minus;
        }
        const std::uint32_t c = step_before<Text>(begin, before.at).code_point;
        if (!is_letter(c) && !is_any_digit(c)) {
            return SignBefore::Minus;
        }
        return currency_code_before<Text>(begin, before.at) ? SignBefore::Minus : SignBefore::None;
    }
    return before.code_point == '(' ? SignBefore::Parenthesis : SignBefore::None;
}

// Whether a letter or a digit stands in [p, end).
template <class Text, class Unit>
bool holds_letter_or_digit(const Unit* p, const Unit* end) noexcept {
    while (p != end) {
        const Step<Unit> step = step_at<Text>(p, end);
        if (is_letter(step.code_point) || is_any_digit(step.code_point)) {
            return true;
        }
        p = step.at;
    }
    return false;
}

// Where a sign may make negative the amount whose run is [start, stop): a unit of a sign
// before it, or else one of a minus sign after it (the scale word between holds none). With
// neither, negative_amount is false.
enum class SignUnits : std::uint8_t { None, Before, AfterOnly };

template <class Text, class Unit>
SignUnits sign_units(const Unit* begin, const Unit* start, const Unit* stop,
                     const Unit* end) noexcept {
    if (start != begin && may_hold_sign<Text>(begin, start)) {
        return SignUnits::Before;
    }
    return may_hold_sign<Text>(stop, end, false) ? SignUnits::AfterOnly : SignUnits::None;
}

// Whether the sign makes the amount negative: a minus sign before it or a minus sign after it
// that no letter or digit follows («1.234,56-»), or parentheses around it, with currency text
// between either. `units` is what sign_units found around the amount's run, other than None.
template <class Text, class Unit>
bool negative_amount(const Unit* begin, const Unit* start, const Unit* amount_end, const Unit* end,
                     SignUnits units) noexcept {
    // Without an opening parenthesis before the amount, only a minus sign after it counts,
    // and the units of one are looked for there where they were not already.
    const SignBefore before = units == SignUnits::Before
                                  ? sign_before<Text>(begin, start, amount_end, end)
                                  : SignBefore::None;
    if (before == SignBefore::Minus) {
        return true;
    }
    if (before == SignBefore::None && units == SignUnits::Before &&
        !may_hold_sign<Text>(amount_end, end, false)) {
        return false;
    }
    const Unit* const q = currency_text_after<Text>(amount_end, end);
    if (q == end) {
        return false;
    }
    const Step<Unit> after = step_at<Text>(q, end);
    if (after.code_point == ')') {
        return before == SignBefore::Parenthesis;
    }
    return is_minus(after.code_point) && !holds_letter_or_digit<Text>(after.at, end);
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
// in a text, when there is one and it is not zero; `screened` where the text is known to hold
// a unit that may belong to a sign, which is then not looked for again.
template <class Text, class Unit>
bool negated_by_sign(const Unit* const begin, const Unit* const end,
                     bool screened = false) noexcept {
    if (!screened && !may_hold_sign<Text>(begin, end)) {
        return false;
    }
    const Unit* const start = find_first_of<digits_and_point>(begin, end);
    const Unit* stop = start;
    while (stop != end && (is_digit(unit_value(*stop)) || is_mark(unit_value(*stop)))) {
        ++stop;
    }
    const SignUnits units = sign_units<Text>(begin, start, stop, end);
    return units != SignUnits::None &&
           negative_amount<Text>(begin, start, suffix_scale<Text>(stop, end).end, end, units);
}

}  // namespace
}  // namespace sloppy
