// The survey with AVX2: 32 units a block, eight blocks a round tested with one branch. Only the
// instruction set's primitives live here; generic_survey.hpp holds the driver.
#include "kernels.hpp"

#if SLOPPY_X86_LEVEL >= 2

#include <immintrin.h>

#define SLOPPY_KERNEL_ISA "avx2"
#include "generic_survey.hpp"

namespace sloppy::kernels {
namespace {

struct Avx2 {
    using vector = __m256i;
    static constexpr std::size_t block = avx2_block;

    SLOPPY_KERNEL_TARGET static vector table(const ByteSet& set) noexcept {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data())));
    }

    SLOPPY_KERNEL_TARGET static vector splat(std::uint8_t byte) noexcept {
        return _mm256_set1_epi8(static_cast<char>(byte));
    }

    SLOPPY_KERNEL_TARGET static vector either(vector a, vector b) noexcept {
        return _mm256_or_si256(a, b);
    }

    SLOPPY_KERNEL_TARGET static vector matches(vector table, vector index, vector key) noexcept {
        return _mm256_cmpeq_epi8(key, _mm256_shuffle_epi8(table, index));
    }

    SLOPPY_KERNEL_TARGET static bool any(vector v) noexcept { return !_mm256_testz_si256(v, v); }

    // Adding 0xA800 to a 16-bit unit takes exactly the surrogates below 0x8800 as signed
    // values, so the signed minimum over all units tells at once whether any was one.
    SLOPPY_KERNEL_TARGET static vector no_surrogate() noexcept { return _mm256_set1_epi16(0x7FFF); }

    SLOPPY_KERNEL_TARGET static void track_surrogates(vector units, vector& lowest) noexcept {
        lowest = _mm256_min_epi16(
            lowest, _mm256_add_epi16(units, _mm256_set1_epi16(static_cast<short>(0xA800))));
    }

    SLOPPY_KERNEL_TARGET static bool surrogate_seen(vector lowest) noexcept {
        const vector below =
            _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(0x8800)), lowest);
        return _mm256_movemask_epi8(below) != 0;
    }

    template <class Unit>
    SLOPPY_KERNEL_TARGET static vector load(const Unit* at) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }

    // Packing works within each 128-bit half, so the bytes of wide units come out of order;
    // only whether a block holds a member matters, and the units themselves say where.
    SLOPPY_KERNEL_TARGET static vector pack_ucs2(vector low, vector high) noexcept {
        return _mm256_packus_epi16(low, high);
    }

    // Unsigned saturation keeps every unit below 0x10000, surrogates included, and makes the
    // rest 0xFFFF, which is no surrogate.
    SLOPPY_KERNEL_TARGET static vector ucs4_bytes(const std::uint32_t* p, vector& lowest) noexcept {
        return ucs2_bytes<Avx2>(_mm256_packus_epi32(load(p), load(p + 8)),
                                _mm256_packus_epi32(load(p + 16), load(p + 24)), lowest);
    }
};

}  // namespace

const SurveyKernel avx2 = survey_kernel<Avx2>("avx2");

}  // namespace sloppy::kernels

#endif
