// A cell's float64 under the sign alone, from the rule-free reading of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "attributes.hpp"
#include "cell_reader.hpp"
#include "rules.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

namespace sloppy {

// Whether `rules` are the point, scale letters anywhere and the sign: the rule-free reading
// of a text, negated where the sign says so.
constexpr bool sign_alone(const ReadingRules& rules) noexcept {
    return rules.decimal == ReadingRules::Decimal::Point &&
           rules.scale == ReadingRules::Scale::Anywhere && rules.sign;
}

// Whether a UTF-8 text that sixteen bytes may be read from holds no '-', '(' or byte 0x88
// (of U+2212), and so no sign: one SSE2 vector a block, the lanes past a short text left out.
SLOPPY_ALWAYS_INLINE bool holds_no_sign_padded(std::string_view text) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    const auto any_in = [](const char* at) noexcept {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('('))),
                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x88))));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    const std::size_t n = text.size();
    if (n <= 16) {
        return (any_in(text.data()) & ((1U << n) - 1)) == 0;
    }
    // The last block ends at the text's end and may overlap the one before it.
    for (std::size_t i = 0; i + 16 < n; i += 16) {
        if (any_in(text.data() + i) != 0) {
            return false;
        }
    }
    return any_in(text.data() + n - 16) == 0;
#else
    (void)text;
    return false;
#endif
}

// Under `sign_alone` rules, a text's reading from its rule-free `reading` (as `read_cell`
// gives it): exactly the `real` of `convert_sloppy_text(text, rules)`.
template <class Text>
SLOPPY_ALWAYS_INLINE CellReading with_sign(CellReading reading, Text text) noexcept {
    if (reading.present && reading.value != 0.0 && reads_negative(text)) {
        reading.value = -reading.value;
    }
    return reading;
}

// The same for a UTF-8 text that sixteen bytes may be read from, screened for a sign inline.
SLOPPY_ALWAYS_INLINE CellReading with_sign_padded(CellReading reading,
                                                  std::string_view text) noexcept {
    if (reading.present && reading.value != 0.0 && !holds_no_sign_padded(text) &&
        reads_negative(text)) {
        reading.value = -reading.value;
    }
    return reading;
}

}  // namespace sloppy
