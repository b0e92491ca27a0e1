// The survey with SSSE3: 16 units a block, eight blocks a round tested with one branch. Only the
// instruction set's primitives live here; generic_survey.hpp holds the driver.
#include "kernels.hpp"

#if SLOPPY_X86_LEVEL >= 1

#include <immintrin.h>

#define SLOPPY_KERNEL_ISA "ssse3"
#include "generic_survey.hpp"

namespace sloppy::kernels {
namespace {

struct Ssse3 {
    using vector = __m128i;
    static constexpr std::size_t block = ssse3_block;

    SLOPPY_KERNEL_TARGET static vector table(const ByteSet& set) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data()));
    }

    SLOPPY_KERNEL_TARGET static vector splat(std::uint8_t byte) noexcept {
        return _mm_set1_epi8(static_cast<char>(byte));
    }

    SLOPPY_KERNEL_TARGET static vector either(vector a, vector b) noexcept {
        return _mm_or_si128(a, b);
    }

    SLOPPY_KERNEL_TARGET static vector matches(vector table, vector index, vector key) noexcept {
        return _mm_cmpeq_epi8(key, _mm_shuffle_epi8(table, index));
    }

    SLOPPY_KERNEL_TARGET static bool any(vector v) noexcept { return _mm_movemask_epi8(v) != 0; }

    // Adding 0xA800 to a 16-bit unit takes exactly the surrogates below 0x8800 as signed
    // values, so the signed minimum over all units tells at once whether any was one.
    SLOPPY_KERNEL_TARGET static vector no_surrogate() noexcept { return _mm_set1_epi16(0x7FFF); }

    SLOPPY_KERNEL_TARGET static void track_surrogates(vector units, vector& lowest) noexcept {
        lowest =
            _mm_min_epi16(lowest, _mm_add_epi16(units, _mm_set1_epi16(static_cast<short>(0xA800))));
    }

    SLOPPY_KERNEL_TARGET static bool surrogate_seen(vector lowest) noexcept {
        const vector below = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(0x8800)), lowest);
        return _mm_movemask_epi8(below) != 0;
    }

    // -1 in each 32-bit lane holding a surrogate: adding 0x7FFF2800 takes exactly the
    // surrogates below 0x80000800 as signed values.
    SLOPPY_KERNEL_TARGET static vector surrogates_in(vector units) noexcept {
        return _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(0x80000800U)),
                               _mm_add_epi32(units, _mm_set1_epi32(0x7FFF2800)));
    }

    // Folds lanes of -1 from surrogates_in into the 16-bit minimum, where -1 is no surrogate:
    // it becomes the lowest value instead, which surrogate_seen takes for one.
    SLOPPY_KERNEL_TARGET static void track_wide_surrogates(vector seen, vector& lowest) noexcept {
        lowest =
            _mm_min_epi16(lowest, _mm_and_si128(seen, _mm_set1_epi16(static_cast<short>(0x8000))));
    }

    template <class Unit>
    SLOPPY_KERNEL_TARGET static vector load(const Unit* at) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }

    SLOPPY_KERNEL_TARGET static vector pack_ucs2(vector low, vector high) noexcept {
        return _mm_packus_epi16(low, high);
    }

    // SSSE3 has no unsigned 32-bit pack: surrogates are tested on the units themselves, and a
    // signed pack keeps ASCII units and makes every other one 0x80 or above or negative, which
    // the next pack makes a byte of 0x80 or above or 0.
    SLOPPY_KERNEL_TARGET static vector ucs4_bytes(const std::uint32_t* p, vector& lowest) noexcept {
        const vector a = load(p);
        const vector b = load(p + 4);
        const vector c = load(p + 8);
        const vector d = load(p + 12);
        track_wide_surrogates(_mm_or_si128(_mm_or_si128(surrogates_in(a), surrogates_in(b)),
                                           _mm_or_si128(surrogates_in(c), surrogates_in(d))),
                              lowest);
        const vector low = _mm_packs_epi32(a, b);
        const vector high = _mm_packs_epi32(c, d);
        return _mm_packus_epi16(low, high);
    }
};

}  // namespace

const SurveyKernel ssse3 = survey_kernel<Ssse3>("ssse3");

}  // namespace sloppy::kernels

#endif
