// Short wide texts narrowed to one byte a unit, so that they take the byte path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "survey.hpp"
#include "thresholds.hpp"

#if SLOPPY_X86_LEVEL > 0
#include <emmintrin.h>
#elif SLOPPY_NEON
#include <arm_neon.h>

#include "kernels/neon_bits.hpp"
#endif

namespace sloppy {

// Narrows `n` units into `narrow`, each non-ASCII unit becoming the byte 0x80, which the
// byte path reads as a non-ASCII character too; false when they hold a surrogate. The
// loop has no branch, so it stays short.
template <class Unit>
bool narrow_units(const Unit* units, std::size_t n, char* narrow) noexcept {
    bool surrogate = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t unit = units[i];
        surrogate |= is_surrogate(unit);
        narrow[i] = static_cast<char>(unit < 0x80 ? unit : 0x80);
    }
    return !surrogate;
}

#if SLOPPY_X86_LEVEL > 0

// From 4 to `short_text` UCS-2 units narrowed in a few SSE2 steps (part of every x86-64 CPU),
// giving back the narrowed bytes in the layout that the short byte survey reads: the first
// `half` bytes in the low lanes, the last `half` right after them (overlapping when the text
// is shorter than two halves), 0 in any lanes left. Packing with unsigned saturation keeps
// every ASCII unit and turns every other unit into a byte of 0x80 or above or into 0, each of
// which the byte path, like any non-ASCII character, skips and stops at. Where the two parts
// overlap in `narrow`, both write the same bytes. False when the units hold a surrogate.
struct PackedShortText {
    __m128i bytes;
    std::size_t half;
};
inline bool narrow_short_ucs2(const std::uint16_t* units, std::size_t n, char* narrow,
                              PackedShortText& packed) noexcept {
    static_assert(short_text == 16);
    const __m128i block = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogates = _mm_set1_epi16(static_cast<short>(0xD800));
    const auto surrogate_in = [&](__m128i part) noexcept {
        return _mm_cmpeq_epi16(_mm_and_si128(part, block), surrogates);
    };
    if (n >= 8) {
        const std::size_t tail = n - 8;
        const __m128i head_units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        const __m128i tail_units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + tail));
        packed = {_mm_packus_epi16(head_units, tail_units), 8};
        _mm_storel_epi64(reinterpret_cast<__m128i*>(narrow), packed.bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(narrow + tail),
                         _mm_unpackhi_epi64(packed.bytes, packed.bytes));
        return _mm_movemask_epi8(
                   _mm_or_si128(surrogate_in(head_units), surrogate_in(tail_units))) == 0;
    }
    const std::size_t tail = n - 4;
    // The first four units and the last four side by side, then packed into the low 8 bytes.
    const __m128i units_in_order =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(units)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(units + tail)));
    packed = {_mm_packus_epi16(units_in_order, _mm_setzero_si128()), 4};
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed.bytes));
    const auto head = static_cast<std::uint32_t>(both);
    const auto last = static_cast<std::uint32_t>(both >> 32);
    std::memcpy(narrow, &head, 4);
    std::memcpy(narrow + tail, &last, 4);
    return _mm_movemask_epi8(surrogate_in(units_in_order)) == 0;
}

#elif SLOPPY_NEON

// The same with NEON (every 64-bit ARM CPU), in the same layout; its narrowing with unsigned
// saturation treats the units as signed, as x86's pack does.
struct PackedShortText {
    uint8x16_t bytes;
    std::size_t half;
};
inline bool narrow_short_ucs2(const std::uint16_t* units, std::size_t n, char* narrow,
                              PackedShortText& packed) noexcept {
    static_assert(short_text == 16);
    const auto surrogate_in = [](uint16x8_t part) noexcept {
        return vceqq_u16(vandq_u16(part, vdupq_n_u16(0xF800)), vdupq_n_u16(0xD800));
    };
    auto* const out = reinterpret_cast<std::uint8_t*>(narrow);
    if (n >= 8) {
        const std::size_t tail = n - 8;
        const uint16x8_t head_units = vld1q_u16(units);
        const uint16x8_t tail_units = vld1q_u16(units + tail);
        packed = {vqmovun_high_s16(vqmovun_s16(vreinterpretq_s16_u16(head_units)),
                                   vreinterpretq_s16_u16(tail_units)),
                  8};
        vst1_u8(out, vget_low_u8(packed.bytes));
        vst1_u8(out + tail, vget_high_u8(packed.bytes));
        return !neon::any(
            vreinterpretq_u8_u16(vorrq_u16(surrogate_in(head_units), surrogate_in(tail_units))));
    }
    const std::size_t tail = n - 4;
    const uint16x8_t units_in_order = vcombine_u16(vld1_u16(units), vld1_u16(units + tail));
    const uint8x8_t both = vqmovun_s16(vreinterpretq_s16_u16(units_in_order));
    packed = {vcombine_u8(both, vdup_n_u8(0)), 4};
    const std::uint32_t head = vget_lane_u32(vreinterpret_u32_u8(both), 0);
    const std::uint32_t last = vget_lane_u32(vreinterpret_u32_u8(both), 1);
    std::memcpy(out, &head, 4);
    std::memcpy(out + tail, &last, 4);
    return !neon::any(vreinterpretq_u8_u16(surrogate_in(units_in_order)));
}

#endif

}  // namespace sloppy
