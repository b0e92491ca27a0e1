// The survey with AVX2: 32 units a block, eight blocks a round tested with one branch.
#include "kernels.hpp"

#if SLOPPY_VECTOR_LEVEL >= 2

#include <immintrin.h>

#include "sloppy/attributes.hpp"

namespace sloppy::kernels {
namespace {

constexpr std::size_t block = avx2_block;

struct Tables {
    __m256i run;      // run_start_set, or empty once the run start is known
    __m256i letters;  // the letters still able to raise the survey's letter
};

SLOPPY_TARGET("avx2") inline __m256i table_of(const ByteSet& set) noexcept {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data())));
}

SLOPPY_TARGET("avx2") Tables tables_for(const Survey& survey, std::size_t n) noexcept {
    constexpr ByteSet none = make_byte_set("", 0);
    return {table_of(survey.run_start < n ? none : run_start_set),
            table_of(stronger_letters(survey.letter))};
}

// Adding 0xA800 to a 16-bit unit takes exactly the surrogates below 0x8800 as signed
// values, so the signed minimum over all units tells at once whether any was one.
SLOPPY_TARGET("avx2") inline void track_surrogates(__m256i units, __m256i& lowest) noexcept {
    lowest = _mm256_min_epi16(
        lowest, _mm256_add_epi16(units, _mm256_set1_epi16(static_cast<short>(0xA800))));
}

SLOPPY_TARGET("avx2") inline bool surrogate_seen(__m256i lowest) noexcept {
    const __m256i below = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(0x8800)), lowest);
    return _mm256_movemask_epi8(below) != 0;
}

template <class Unit>
SLOPPY_TARGET("avx2")
inline __m256i load(const Unit* at) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The block of units at `p` as one byte a unit: ASCII units as they are, every other unit
// as a byte of 0x80 or above or as 0, neither of which any set holds. Packing works within
// each 128-bit half, so the bytes of wide units come out of order; only whether a block
// holds a member matters here, and the units themselves say where.
template <class Unit>
SLOPPY_TARGET("avx2")
inline __m256i block_bytes(const Unit* p, __m256i& lowest) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return load(p);
    } else if constexpr (sizeof(Unit) == 2) {
        const __m256i low = load(p);
        const __m256i high = load(p + 16);
        track_surrogates(low, lowest);
        track_surrogates(high, lowest);
        return _mm256_packus_epi16(low, high);  // units of 0x8000 and above become 0
    } else {
        // Unsigned saturation keeps every unit below 0x10000, surrogates included, and
        // makes the rest 0xFFFF, which is no surrogate.
        const __m256i low = _mm256_packus_epi32(load(p), load(p + 8));
        const __m256i high = _mm256_packus_epi32(load(p + 16), load(p + 24));
        track_surrogates(low, lowest);
        track_surrogates(high, lowest);
        return _mm256_packus_epi16(low, high);
    }
}

// 0xFF in each byte that starts a run (while `WithRun`) or is a letter still wanted.
template <bool WithRun>
SLOPPY_TARGET("avx2")
inline __m256i hits(__m256i bytes, const Tables& tables) noexcept {
    const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(case_bit)));
    const __m256i letters = _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(tables.letters, bytes));
    if constexpr (!WithRun) {
        return letters;
    }
    return _mm256_or_si256(letters,
                           _mm256_cmpeq_epi8(bytes, _mm256_shuffle_epi8(tables.run, bytes)));
}

SLOPPY_TARGET("avx2") inline bool any(__m256i v) noexcept { return !_mm256_testz_si256(v, v); }

// After a hit, the reference reads the units the hit lies in and the tables shrink to what
// can still change the survey: at most one run start and three letters ever hit.
template <class Unit>
SLOPPY_TARGET("avx2")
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
SLOPPY_TARGET("avx2")
Stop survey_rounds(const Unit* p, std::size_t n, std::size_t& i, Survey& found, Tables& tables,
                   __m256i& lowest) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    constexpr std::size_t round = block * round_blocks;
    for (; i + round <= n; i += round) {
        __m256i any_hit = _mm256_setzero_si256();
        for (std::size_t k = 0; k < round_blocks; ++k) {
            any_hit = _mm256_or_si256(
                any_hit, hits<WithRun>(block_bytes(p + i + k * block, lowest), tables));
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
SLOPPY_TARGET("avx2")
Survey survey(const Unit* p, std::size_t n) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    if (n < block) {
        return survey_reference(p, n);
    }
    const Survey surrogate{n, Letter::None, true};
    Survey found{n, Letter::None, false};
    Tables tables = tables_for(found, n);
    __m256i lowest = _mm256_set1_epi16(0x7FFF);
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

const SurveyKernel avx2 = {"avx2", survey_bytes, survey_ucs2, survey_ucs4};

}  // namespace sloppy::kernels

#endif
