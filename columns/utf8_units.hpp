// The UTF-8 bytes of a text kept as code units (a str's Latin-1, UCS-2 or UCS-4 storage, or a
// NumPy str cell), written into a gathered block so that the block reader reads it as it reads
// any UTF-8 cell.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sloppy/attributes.hpp"

namespace columns {

// The most bytes one unit of this width takes in UTF-8.
template <class Unit>
inline constexpr std::int64_t utf8_bytes_per_unit = sizeof(Unit) == 1 ? 2 : sizeof(Unit) + 1;

// Encodes `length` units at `units` as UTF-8 at `to`, which takes utf8_bytes_per_unit<Unit>
// times `length` bytes, and gives the count of bytes written; -1 where a unit is a surrogate
// or above U+10FFFF, which UTF-8 does not encode (such a text is left to the conversion of its
// units, which tells it apart). Reads no unit past `length`.
template <class Unit>
SLOPPY_ALWAYS_INLINE std::int64_t encode_utf8(char* to, const Unit* units,
                                              std::int64_t length) noexcept {
    char* out = to;
    std::int64_t k = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 2) {
        // Runs of eight ASCII units narrowed at once: most wide texts are ASCII but for a
        // symbol or two.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
        while (k + 8 <= length) {
            __m128i eight = _mm_setzero_si128();
            std::memcpy(&eight, units + k, 16);
            if (_mm_movemask_epi8(
                    _mm_cmpeq_epi16(_mm_and_si128(eight, high), _mm_setzero_si128())) != 0xFFFF) {
                break;
            }
            const __m128i bytes = _mm_packus_epi16(eight, eight);
            std::memcpy(out, &bytes, 8);
            out += 8;
            k += 8;
        }
    }
#endif
    for (; k < length; ++k) {
        const std::uint32_t unit = units[k];
        if (unit < 0x80) {
            *out++ = static_cast<char>(unit);
        } else if (unit < 0x800) {
            out[0] = static_cast<char>(0xC0 | unit >> 6);
            out[1] = static_cast<char>(0x80 | (unit & 0x3F));
            out += 2;
        } else if (unit - 0xD800 < 0x800 || unit > 0x10FFFF) {
            return -1;
        } else if (unit < 0x10000) {
            out[0] = static_cast<char>(0xE0 | unit >> 12);
            out[1] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out[2] = static_cast<char>(0x80 | (unit & 0x3F));
            out += 3;
        } else {
            out[0] = static_cast<char>(0xF0 | unit >> 18);
            out[1] = static_cast<char>(0x80 | (unit >> 12 & 0x3F));
            out[2] = static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out[3] = static_cast<char>(0x80 | (unit & 0x3F));
            out += 4;
        }
    }
    return out - to;
}

}  // namespace columns
