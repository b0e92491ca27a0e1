// The NEON steps that stand for x86's byte masks, shared by the core's NEON paths: whether a
// vector of comparison results holds a hit, where the first one is, and their lanes as bits.
#pragma once

#include "sloppy/thresholds.hpp"

#if SLOPPY_NEON

#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sloppy::neon {

// Sixteen bytes from `at`, aligned or not.
inline uint8x16_t load(const void* at) noexcept {
    return vld1q_u8(static_cast<const std::uint8_t*>(at));
}

// The lanes of two 64-bit words, `low` first, as x86's _mm_set_epi64x(high, low).
inline uint8x16_t from_words(std::uint64_t low, std::uint64_t high) noexcept {
    return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(low), vcreate_u64(high)));
}

// Whether any lane of `hits` (each 0 or 0xFF) is set.
inline bool any(uint8x16_t hits) noexcept { return vmaxvq_u32(vreinterpretq_u32_u8(hits)) != 0; }

// Four bits a lane, lane i in bits 4i to 4i + 3, from lanes of 0 or 0xFF: one narrowing
// shift, cheaper than gathering one bit a lane.
inline std::uint64_t nibble_mask(uint8x16_t hits) noexcept {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
}

// The first lane set in `hits`, or 16 where none is.
inline std::size_t first_lane(uint8x16_t hits) noexcept {
    return static_cast<std::size_t>(std::countr_zero(nibble_mask(hits))) / 4;
}

// One bit a lane, lane i in bit i, from lanes of 0 or 0xFF: x86's byte mask.
inline std::uint32_t lane_mask(uint8x16_t hits) noexcept {
    constexpr std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t picked = vandq_u8(hits, vld1q_u8(weights));
    return std::uint32_t{vaddv_u8(vget_low_u8(picked))} |
           std::uint32_t{vaddv_u8(vget_high_u8(picked))} << 8;
}

}  // namespace sloppy::neon

#endif
