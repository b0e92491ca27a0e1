// Stepping through a text of any width by code points, and the classes of characters the
// reading rules tell apart: spaces, group spaces, marks, digits.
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
#include "short_run.hpp"
#include "thresholds.hpp"  // SLOPPY_VECTOR_LEVEL

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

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

// What a search finds beyond ASCII: no unit, every unit of 0x80 or above, or one unit value.
inline constexpr std::uint32_t no_wide = 0;
inline constexpr std::uint32_t every_wide = 0xFFFFFFFF;

#if SLOPPY_VECTOR_LEVEL > 0
// The bytes of the sixteen at `at` that are digits, points or (when `Members` holds it)
// commas, or (`Wide`) beyond ASCII, as mask bits. SSE2 is part of every x86-64 CPU.
template <std::uint64_t Members, std::uint32_t Wide>
unsigned members_of_16(const char* at) noexcept {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if constexpr (Wide == every_wide) {
        // The bytes of wide characters too, whose top bits the mask takes as they are.
        return static_cast<unsigned>(_mm_movemask_epi8(bytes)) |
               members_of_16<Members, no_wide>(at);
    } else if constexpr (Wide != no_wide) {
        return static_cast<unsigned>(_mm_movemask_epi8(
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(Wide))))) |
               members_of_16<Members, no_wide>(at);
    }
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

// The first unit of [p, end) among `Members` (digits and marks, or digits and the point), or
// among those beyond ASCII that `Wide` names, or `end`.
template <std::uint64_t Members, class Unit, std::uint32_t Wide = no_wide>
const Unit* find_first_of(const Unit* p, const Unit* const end) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    if constexpr (std::is_same_v<Unit, char>) {
        if (end - p >= 16) {
            // A vector at a time; the last one ends at the text's end and may overlap the one
            // before it, in which it finds nothing that one did not.
            for (; end - p > 16; p += 16) {
                if (const unsigned hits = members_of_16<Members, Wide>(p); hits != 0) {
                    return p + std::countr_zero(hits);
                }
            }
            const unsigned tail = members_of_16<Members, Wide>(end - 16);
            return tail != 0 ? end - 16 + std::countr_zero(tail) : end;
        }
    }
#endif
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if ((c < 64 && (Members >> c & 1U) != 0) || (Wide == every_wide && c >= 0x80) ||
            (Wide != no_wide && Wide != every_wide && c == Wide)) {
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

// The code point at `p`, ASCII without a decoding step.
template <class Text, class Unit>
SLOPPY_ALWAYS_INLINE Step<Unit> step_at(const Unit* p, const Unit* end) noexcept {
    const std::uint32_t c = unit_value(*p);
    if (c < 0x80) {
        return {c, p + 1};
    }
    return Text::next(p, end);
}

// The code point before `p`, likewise.
template <class Text, class Unit>
SLOPPY_ALWAYS_INLINE Step<Unit> step_before(const Unit* begin, const Unit* p) noexcept {
    const std::uint32_t c = unit_value(p[-1]);
    if (c < 0x80) {
        return {c, p - 1};
    }
    return Text::previous(begin, p);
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

}  // namespace
}  // namespace sloppy
