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

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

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
    // Shorter texts fit one vector, gathered from loads that overlap (zeros fill the rest,
    // and a zero byte is none of the three).
    const ShortLoad words = load_short_text(p, n);
    return any_in(
        _mm_set_epi64x(static_cast<long long>(words.tail), static_cast<long long>(words.head)));
#else
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == '-' || c == '(' || (utf8 && c == 0x88)) {
            return true;
        }
    }
    return false;
#endif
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

}  // namespace
}  // namespace sloppy
