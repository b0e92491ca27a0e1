// The survey with NEON, which every 64-bit ARM CPU has: 16 units a block, eight blocks a round
// tested with one branch. Only the instruction set's primitives live here; generic_survey.hpp
// holds the driver.
#include "kernels.hpp"

#if SLOPPY_NEON

#include <arm_neon.h>

#define SLOPPY_KERNEL_BASELINE  // NEON needs no target attribute
#include "generic_survey.hpp"
#include "neon_bits.hpp"

namespace sloppy::kernels {
namespace {

struct Neon {
    using vector = uint8x16_t;
    static constexpr std::size_t block = neon_block;

    static vector table(const ByteSet& set) noexcept { return vld1q_u8(set.by_low_nibble.data()); }

    static vector splat(std::uint8_t byte) noexcept { return vdupq_n_u8(byte); }

    static vector either(vector a, vector b) noexcept { return vorrq_u8(a, b); }

    // The table look-up gives 0 for an index of 16 or above, where x86's shuffle looks at the
    // low nibble unless the top bit is set: the bits between are cleared first.
    static vector matches(vector table, vector index, vector key) noexcept {
        return vceqq_u8(key, vqtbl1q_u8(table, vandq_u8(index, vdupq_n_u8(0x8F))));
    }

    static bool any(vector v) noexcept { return neon::any(v); }

    // Adding 0xA800 to a 16-bit unit takes exactly the surrogates below 0x8800 as signed
    // values, so the signed minimum over all units tells at once whether any was one.
    static vector no_surrogate() noexcept { return vreinterpretq_u8_s16(vdupq_n_s16(0x7FFF)); }

    static void track_surrogates(vector units, vector& lowest) noexcept {
        const uint16x8_t moved = vaddq_u16(vreinterpretq_u16_u8(units), vdupq_n_u16(0xA800));
        lowest = vreinterpretq_u8_s16(
            vminq_s16(vreinterpretq_s16_u8(lowest), vreinterpretq_s16_u16(moved)));
    }

    static bool surrogate_seen(vector lowest) noexcept {
        return vminvq_s16(vreinterpretq_s16_u8(lowest)) < static_cast<std::int16_t>(0x8800);
    }

    template <class Unit>
    static vector load(const Unit* at) noexcept {
        return neon::load(at);
    }

    // Signed units narrowed with unsigned saturation, as x86's pack: 0x8000 and above become
    // 0, the rest above 0xFF become 0xFF.
    static vector pack_ucs2(vector low, vector high) noexcept {
        return vqmovun_high_s16(vqmovun_s16(vreinterpretq_s16_u8(low)), vreinterpretq_s16_u8(high));
    }

    // Unsigned saturation keeps every unit below 0x10000, surrogates included, and makes the
    // rest 0xFFFF, which is no surrogate.
    static vector ucs4_bytes(const std::uint32_t* p, vector& lowest) noexcept {
        const uint16x8_t low = vqmovn_high_u32(vqmovn_u32(vld1q_u32(p)), vld1q_u32(p + 4));
        const uint16x8_t high = vqmovn_high_u32(vqmovn_u32(vld1q_u32(p + 8)), vld1q_u32(p + 12));
        return ucs2_bytes<Neon>(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high), lowest);
    }
};

}  // namespace

const SurveyKernel neon = survey_kernel<Neon>("neon");

}  // namespace sloppy::kernels

#endif
