// The survey with SSSE3: 16 units a block, eight blocks a round tested with one branch.
#include "kernels.hpp"

#if SLOPPY_VECTOR_LEVEL >= 1

#include <immintrin.h>

#include "sloppy/attributes.hpp"

namespace sloppy::kernels {
namespace {

constexpr std::size_t block = ssse3_block;

struct Tables {
    __m128i run;      // run_start_set, or empty once the run start is known
    __m128i letters;  // the letters still able to raise the survey's letter
};

SLOPPY_TARGET("ssse3") inline __m128i table_of(const ByteSet& set) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data()));
}

SLOPPY_TARGET("ssse3") Tables tables_for(const Survey& survey, std::size_t n) noexcept {
    constexpr ByteSet none = make_byte_set("", 0);
    return {table_of(survey.run_start < n ? none : run_start_set),
            table_of(stronger_letters(survey.letter))};
}

// Adding 0xA800 to a 16-bit unit takes exactly the surrogates below 0x8800 as signed
// values, so the signed minimum over all units tells at once whether any was one.
SLOPPY_TARGET("ssse3") inline void track_surrogates(__m128i units, __m128i& lowest) noexcept {
    lowest =
        _mm_min_epi16(lowest, _mm_add_epi16(units, _mm_set1_epi16(static_cast<short>(0xA800))));
}

SLOPPY_TARGET("ssse3") inline bool surrogate_seen(__m128i lowest) noexcept {
    const __m128i below = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(0x8800)), lowest);
    return _mm_movemask_epi8(below) != 0;
}

// -1 in each 32-bit lane holding a surrogate: adding 0x7FFF2800 takes exactly the
// surrogates below 0x80000800 as signed values.
SLOPPY_TARGET("ssse3") inline __m128i surrogates_in(__m128i units) noexcept {
    return _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x80000800U)),
                           _mm_add_epi32(units, _mm_set1_epi32(0x7FFF2800)));
}

// Folds lanes of -1 from surrogates_in into the 16-bit minimum, where -1 is no surrogate:
// it becomes the lowest value instead, which surrogate_seen takes for one.
SLOPPY_TARGET("ssse3") inline void track_wide_surrogates(__m128i seen, __m128i& lowest) noexcept {
    lowest = _mm_min_epi16(lowest, _mm_and_si128(seen, _mm_set1_epi16(static_cast<short>(0x8000))));
}

template <class Unit>
SLOPPY_TARGET("ssse3")
inline __m128i load(const Unit* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The block of units at `p` as one byte a unit: ASCII units as they are, every other unit
// as a byte of 0x80 or above or as 0, neither of which any set holds. Only whether a block
// holds a member matters here; the units themselves say where.
template <class Unit>
SLOPPY_TARGET("ssse3")
inline __m128i block_bytes(const Unit* p, __m128i& lowest) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return load(p);
    } else if constexpr (sizeof(Unit) == 2) {
        const __m128i low = load(p);
        const __m128i high = load(p + 8);
        track_surrogates(low, lowest);
        track_surrogates(high, lowest);
        return _mm_packus_epi16(low, high);  // units of 0x8000 and above become 0
    } else {
        // SSSE3 has no unsigned 32-bit pack: surrogates are tested on the units themselves,
        // and a signed pack keeps ASCII units and makes every other one 0x80 or above or
        // negative, which the next pack makes a byte of 0x80 or above or 0.
        const __m128i a = load(p);
        const __m128i b = load(p + 4);
        const __m128i c = load(p + 8);
        const __m128i d = load(p + 12);
        track_wide_surrogates(_mm_or_si128(_mm_or_si128(surrogates_in(a), surrogates_in(b)),
                                           _mm_or_si128(surrogates_in(c), surrogates_in(d))),
                              lowest);
        const __m128i low = _mm_packs_epi32(a, b);
        const __m128i high = _mm_packs_epi32(c, d);
        return _mm_packus_epi16(low, high);
    }
}

// 0xFF in each byte that starts a run (while `WithRun`) or is a letter still wanted.
template <bool WithRun>
SLOPPY_TARGET("ssse3")
inline __m128i hits(__m128i bytes, const Tables& tables) noexcept {
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(case_bit)));
    const __m128i letters = _mm_cmpeq_epi8(folded, _mm_shuffle_epi8(tables.letters, bytes));
    if constexpr (!WithRun) {
        return letters;
    }
    return _mm_or_si128(letters, _mm_cmpeq_epi8(bytes, _mm_shuffle_epi8(tables.run, bytes)));
}

SLOPPY_TARGET("ssse3") inline bool any(__m128i v) noexcept { return _mm_movemask_epi8(v) != 0; }

// After a hit, the reference reads the units the hit lies in and the tables shrink to what
// can still change the survey: at most one run start and three letters ever hit.
template <class Unit>
SLOPPY_TARGET("ssse3")
bool resurvey(const Unit* p, std::size_t from, std::size_t to, std::size_t n, Survey& survey,
              Tables& tables) noexcept {
    if (!survey_units(p, from, to, survey)) {
        return false;
    }
    tables = tables_for(survey, n);
    return true;
}

enum class Stop : std::uint8_t { End, RunFound, Done, Surrogate };

// Rounds from `i` while a whole round remains. Without `WithRun` the run start is known and
// the blocks are tested for letters alone. A text of bytes is done once k and the run start
// are both known; a wide one is read to its end for surrogates.
template <bool WithRun, class Unit>
SLOPPY_TARGET("ssse3")
Stop survey_rounds(const Unit* p, std::size_t n, std::size_t& i, Survey& found, Tables& tables,
                   __m128i& lowest) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    constexpr std::size_t round = block * round_blocks;
    for (; i + round <= n; i += round) {
        __m128i any_hit = _mm_setzero_si128();
        for (std::size_t k = 0; k < round_blocks; ++k) {
            any_hit = _mm_or_si128(any_hit,
                                   hits<WithRun>(block_bytes(p + i + k * block, lowest), tables));
        }
        if (wide && surrogate_seen(lowest)) {
            return Stop::Surrogate;
        }
        if (!any(any_hit)) {
            continue;
        }
        for (std::size_t at = i; at < i + round; at += block) {
            if (any(hits<WithRun>(block_bytes(p + at, lowest), tables)) &&
                !resurvey(p, at, at + block, n, found, tables)) {
                return Stop::Surrogate;
            }
        }
        if (!wide && found.run_start < n && found.letter == Letter::K) {
            return Stop::Done;
        }
        if (WithRun && found.run_start < n) {
            i += round;
            return Stop::RunFound;
        }
    }
    return Stop::End;
}

template <class Unit>
SLOPPY_TARGET("ssse3")
Survey survey(const Unit* p, std::size_t n) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    if (n < block) {
        return survey_reference(p, n);
    }
    const Survey surrogate{n, Letter::None, true};
    Survey found{n, Letter::None, false};
    Tables tables = tables_for(found, n);
    __m128i lowest = _mm_set1_epi16(0x7FFF);
    std::size_t i = 0;
    Stop stop = survey_rounds<true>(p, n, i, found, tables, lowest);
    if (stop == Stop::RunFound) {
        stop = survey_rounds<false>(p, n, i, found, tables, lowest);
    }
    if (stop == Stop::Surrogate) {
        return surrogate;
    }
    if (stop == Stop::Done) {
        return found;
    }
    for (; i + block <= n; i += block) {
        if (any(hits<true>(block_bytes(p + i, lowest), tables)) &&
            !resurvey(p, i, i + block, n, found, tables)) {
            return surrogate;
        }
    }
    // The last block ends at the text's end and overlaps units already surveyed; the
    // tables no longer hold anything those could hit, so a hit lies past `i`.
    if (i < n && any(hits<true>(block_bytes(p + n - block, lowest), tables)) &&
        !resurvey(p, i, n, n, found, tables)) {
        return surrogate;
    }
    if (wide && surrogate_seen(lowest)) {
        return surrogate;
    }
    return found;
}

Survey survey_bytes(const char* p, std::size_t n) noexcept { return survey(p, n); }
Survey survey_ucs2(const std::uint16_t* p, std::size_t n) noexcept { return survey(p, n); }
Survey survey_ucs4(const std::uint32_t* p, std::size_t n) noexcept { return survey(p, n); }

}  // namespace

const SurveyKernel ssse3 = {"ssse3", survey_bytes, survey_ucs2, survey_ucs4};

}  // namespace sloppy::kernels

#endif
