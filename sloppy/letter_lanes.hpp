// The scale letters k, m and b among the lanes of one SSE2 vector, and the factor of the
// strongest of them: the one letter test of every short-text path.
#pragma once

#include "attributes.hpp"
#include "scale_letters.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>

namespace sloppy {

// The lanes holding each letter, in either case.
struct LetterLanes {
    __m128i k;
    __m128i m;
    __m128i b;

    LetterLanes& operator|=(const LetterLanes& other) noexcept {
        k = _mm_or_si128(k, other.k);
        m = _mm_or_si128(m, other.m);
        b = _mm_or_si128(b, other.b);
        return *this;
    }
};

SLOPPY_ALWAYS_INLINE LetterLanes letter_lanes(__m128i bytes) noexcept {
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(case_bit)));
    return {_mm_cmpeq_epi8(folded, _mm_set1_epi8('k')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('m')),
            _mm_cmpeq_epi8(folded, _mm_set1_epi8('b'))};
}

// 1000.0 where a k was seen, else 1e6 for an m, else 1e9 for a b, else 1.0. Most texts hold
// no scale letter at all: one test tells.
SLOPPY_ALWAYS_INLINE double scale_factor_of(const LetterLanes& lanes) noexcept {
    const auto any = [](__m128i hits) noexcept { return _mm_movemask_epi8(hits) != 0; };
    if (!any(_mm_or_si128(_mm_or_si128(lanes.k, lanes.m), lanes.b))) {
        return 1.0;
    }
    return any(lanes.k)   ? scale_factor_of(Letter::K)
           : any(lanes.m) ? scale_factor_of(Letter::M)
                          : scale_factor_of(Letter::B);
}

}  // namespace sloppy

#endif
