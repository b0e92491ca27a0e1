// The cell reader's lane steps without reading rules: the cell in one SSE (or, on 64-bit ARM,
// NEON) vector, or two for a cell of up to 32 bytes (the lane types that the steps under
// reading rules share), its run found from bit masks, its digits gathered by one byte shuffle
// and combined by multiply-adds, and the rule-free letter scale. The few steps that each
// instruction set spells its own way come first; the rest is written once over them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "attributes.hpp"
#include "cell_reader.hpp"
#include "kernels/dispatch.hpp"
#include "letter_lanes.hpp"
#include "short_load.hpp"
#include "thresholds.hpp"

#if SLOPPY_X86_LEVEL >= 1
#include <immintrin.h>
#elif SLOPPY_NEON
#include <arm_neon.h>

#include "kernels/neon_bits.hpp"
#endif

// The vector path: SSSE3 on x86-64 where the dispatch chose it, NEON on 64-bit ARM.
#if SLOPPY_X86_LEVEL >= 1 || SLOPPY_NEON
#define SLOPPY_CELL_VECTORS 1
#else
#define SLOPPY_CELL_VECTORS 0
#endif
#if SLOPPY_NEON
#define SLOPPY_CELL_TARGET
#endif

#if SLOPPY_CELL_VECTORS

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

// The tables of the reader, together so that one base address reaches them all.
struct Tables {
    // For each 8-bit mask, the byte shuffle that gathers the lanes it marks, in order, at the
    // top of an 8-byte half, with 0x80 (which gives 0) in the lanes before them; `high` the
    // same for the upper half of the vector, whose lanes are 8 on.
    std::uint64_t gather[256];
    std::uint64_t high_gather[256];
    double powers_of_ten[17];
    std::uint64_t integer_powers[9];
    double scales[4];  // by the first scale letter found: none, b, m, k
    // Sixteen 0xFF bytes then sixteen zeros: the sixteen from 16 - n on keep a cell's n lanes.
    std::uint8_t window[32];
    // 0 to 15, then sixteen 0x80: the sixteen from k on move the lanes from k down to lane 0.
    std::uint8_t slide[32];
};

constexpr Tables tables = [] {
    Tables t{.gather = {},
             .high_gather = {},
             .powers_of_ten = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
                               1e13, 1e14, 1e15, 1e16},
             .integer_powers = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000},
             .scales = {1.0, 1e9, 1e6, 1e3},
             .window = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF},
             .slide = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                       11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                       0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned lanes[8] = {};
        unsigned count = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit & 1) != 0) {
                lanes[count++] = bit;
            }
        }
        std::uint64_t shuffle = 0;
        for (unsigned slot = 0; slot < 8; ++slot) {
            const unsigned lane = slot + count < 8 ? 0x80 : lanes[slot + count - 8];
            shuffle |= std::uint64_t{lane} << (8 * slot);
        }
        t.gather[mask] = shuffle;
        t.high_gather[mask] = shuffle | 0x0808080808080808ULL;
    }
    return t;
}();

#if SLOPPY_X86_LEVEL >= 1

using CellVector = __m128i;

inline __m128i from_words(std::uint64_t low, std::uint64_t high) noexcept {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Sixteen bytes from `at`, aligned or not.
SLOPPY_CELL_TARGET inline __m128i load_16(const void* at) noexcept {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

SLOPPY_CELL_TARGET inline std::uint32_t mask_of(__m128i hits) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}

// The lanes equal to `byte`, as mask bits.
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint32_t lanes_of(__m128i bytes, char byte) noexcept {
    return mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)));
}

// The lanes equal to any of `first` and `rest`, with one mask for them all.
template <class... Rest>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint32_t lanes_of_any(__m128i bytes, char first,
                                                                   Rest... rest) noexcept {
    __m128i hits = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(first));
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(rest)))), ...);
    return mask_of(hits);
}

// The lanes holding the ASCII letter `lower` in either case.
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint32_t letter_lanes_of(__m128i bytes,
                                                                      char lower) noexcept {
    return lanes_of(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), lower);
}

// The lanes whose byte is 0x80 or above (a unit of a wide character), as mask bits: the
// byte's top bit, which the mask takes as it is.
SLOPPY_CELL_TARGET inline std::uint32_t wide_lanes(__m128i bytes) noexcept {
    return mask_of(bytes);
}

// The lanes holding an ASCII letter, in either case.
SLOPPY_CELL_TARGET inline std::uint32_t ascii_letter_lanes(__m128i bytes) noexcept {
    const __m128i letters =
        _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    return mask_of(_mm_cmpeq_epi8(_mm_min_epu8(letters, _mm_set1_epi8(25)), letters));
}

// The cell's `n` bytes with the lanes past it made NUL, which is neither a digit, a mark, a
// space nor a letter.
SLOPPY_CELL_TARGET inline __m128i cell_lanes(__m128i bytes, std::size_t n) noexcept {
    return _mm_and_si128(bytes,
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.window + 16 - n)));
}

// The lanes from `k` (at most 16) moved down to lane 0, NUL after them.
SLOPPY_CELL_TARGET inline __m128i lanes_from(__m128i bytes, std::size_t k) noexcept {
    return _mm_shuffle_epi8(bytes,
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.slide + k)));
}

// The lanes up to and including the highest set bit of `mask`, and the lanes below its lowest
// (32 for none): defined for an empty mask by the instructions themselves, so that the lane
// steps take no branch on one.
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE unsigned mask_width(std::uint32_t mask) noexcept {
    return 32 - _lzcnt_u32(mask);
}
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE unsigned lanes_below(std::uint32_t mask) noexcept {
    return _tzcnt_u32(mask);
}
// The same for the masks of 32 lanes, which are 64-bit (64 for none).
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE unsigned mask_width(std::uint64_t mask) noexcept {
    return static_cast<unsigned>(64 - _lzcnt_u64(mask));
}
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE unsigned lanes_below(std::uint64_t mask) noexcept {
    return static_cast<unsigned>(_tzcnt_u64(mask));
}

// The bytes less '0', which digit_lanes and digits_value read.
SLOPPY_CELL_TARGET inline __m128i less_zero(__m128i bytes) noexcept {
    return _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
}

// The lanes as bytes in the 32 of `lane`, NUL from the sixteenth on.
SLOPPY_CELL_TARGET inline void store_lanes(__m128i bytes, std::uint8_t* lane) noexcept {
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), bytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(lane + 16), _mm_setzero_si128());
}

// The lanes holding a digit; `digit_values` is the bytes less '0'.
SLOPPY_CELL_TARGET inline std::uint32_t digit_lanes(__m128i digit_values) noexcept {
    // A byte is a digit when it is at most 9 after the subtraction, unsigned.
    return mask_of(_mm_cmpeq_epi8(_mm_min_epu8(digit_values, _mm_set1_epi8(9)), digit_values));
}

// The digits in the lanes of `run_digits` (at most sixteen) as one integer: gathered at the
// top of each half, each half read as a number of up to eight digits by multiply-adds.
SLOPPY_CELL_TARGET inline std::uint64_t digits_value(__m128i digit_values,
                                                     std::uint32_t run_digits) noexcept {
    const std::uint32_t high_mask = run_digits >> 8;
    const __m128i shuffle =
        _mm_set_epi64x(static_cast<long long>(tables.high_gather[high_mask]),
                       static_cast<long long>(tables.gather[run_digits & 0xFF]));
    const __m128i gathered = _mm_shuffle_epi8(digit_values, shuffle);
    const __m128i pairs = _mm_maddubs_epi16(gathered, _mm_set1_epi16(0x010A));  // 10, 1
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));    // 100, 1
    const __m128i octets =
        _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));  // 10000, 1
    const auto low_number = static_cast<std::uint32_t>(_mm_cvtsi128_si32(octets));
    const auto high_number =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(octets, 4)));
    const auto high_count = static_cast<unsigned>(std::popcount(high_mask));
    return std::uint64_t{low_number} * tables.integer_powers[high_count] + high_number;
}

// The rule-free scale factor: the scale letters' lanes, b's from bit 1, m's from 17 and k's
// from 33, above a set bit 0, and the highest bit set says which letter comes first in k,
// m, b order, if any.
SLOPPY_CELL_TARGET inline double letter_scale(const LetterLanes& lanes) noexcept {
    const std::uint64_t letters = 1 | std::uint64_t{mask_of(lanes.b)} << 1 |
                                  std::uint64_t{mask_of(lanes.m)} << 17 |
                                  std::uint64_t{mask_of(lanes.k)} << 33;
    const auto first_letter = static_cast<unsigned>(std::bit_width(letters) + 14) >> 4;
    return tables.scales[first_letter];
}

// Bit i set where byte i of the 64 at `present` (each 0 or 1) is 1.
SLOPPY_CELL_TARGET inline std::uint64_t presence_bits(const std::uint8_t* present) noexcept {
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        // Bit 0 of each byte moved to its bit 7, which the mask takes.
        const __m128i flags = _mm_slli_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(present + 16 * part)), 7);
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(flags))} << (16 * part);
    }
    return bits;
}

#else

// The same steps with NEON, which every 64-bit ARM CPU has.
using CellVector = uint8x16_t;

inline uint8x16_t from_words(std::uint64_t low, std::uint64_t high) noexcept {
    return neon::from_words(low, high);
}

inline uint8x16_t load_16(const void* at) noexcept { return neon::load(at); }

inline std::uint32_t mask_of(uint8x16_t hits) noexcept { return neon::lane_mask(hits); }

SLOPPY_ALWAYS_INLINE std::uint32_t lanes_of(uint8x16_t bytes, char byte) noexcept {
    return mask_of(vceqq_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(byte))));
}

template <class... Rest>
SLOPPY_ALWAYS_INLINE std::uint32_t lanes_of_any(uint8x16_t bytes, char first,
                                                Rest... rest) noexcept {
    uint8x16_t hits = vceqq_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(first)));
    ((hits = vorrq_u8(hits, vceqq_u8(bytes, vdupq_n_u8(static_cast<std::uint8_t>(rest))))), ...);
    return mask_of(hits);
}

SLOPPY_ALWAYS_INLINE std::uint32_t letter_lanes_of(uint8x16_t bytes, char lower) noexcept {
    return lanes_of(vorrq_u8(bytes, vdupq_n_u8(0x20)), lower);
}

// The lane mask wants lanes of 0 or 0xFF: the top bit is spread over the byte first.
inline std::uint32_t wide_lanes(uint8x16_t bytes) noexcept {
    return mask_of(vcltzq_s8(vreinterpretq_s8_u8(bytes)));
}

inline std::uint32_t ascii_letter_lanes(uint8x16_t bytes) noexcept {
    return mask_of(
        vcleq_u8(vsubq_u8(vorrq_u8(bytes, vdupq_n_u8(0x20)), vdupq_n_u8('a')), vdupq_n_u8(25)));
}

inline uint8x16_t cell_lanes(uint8x16_t bytes, std::size_t n) noexcept {
    return vandq_u8(bytes, vld1q_u8(tables.window + 16 - n));
}

// TBL gives 0 for the indices of 16 and above.
inline uint8x16_t lanes_from(uint8x16_t bytes, std::size_t k) noexcept {
    return vqtbl1q_u8(bytes, vld1q_u8(tables.slide + k));
}

// CLZ gives 32 for 0, which the compiler knows: the standard functions take no branch here.
SLOPPY_ALWAYS_INLINE unsigned mask_width(std::uint32_t mask) noexcept {
    return static_cast<unsigned>(std::bit_width(mask));
}
SLOPPY_ALWAYS_INLINE unsigned lanes_below(std::uint32_t mask) noexcept {
    return static_cast<unsigned>(std::countr_zero(mask));
}
SLOPPY_ALWAYS_INLINE unsigned mask_width(std::uint64_t mask) noexcept {
    return static_cast<unsigned>(std::bit_width(mask));
}
SLOPPY_ALWAYS_INLINE unsigned lanes_below(std::uint64_t mask) noexcept {
    return static_cast<unsigned>(std::countr_zero(mask));
}

inline uint8x16_t less_zero(uint8x16_t bytes) noexcept { return vsubq_u8(bytes, vdupq_n_u8('0')); }

inline void store_lanes(uint8x16_t bytes, std::uint8_t* lane) noexcept {
    vst1q_u8(lane, bytes);
    vst1q_u8(lane + 16, vdupq_n_u8(0));
}

inline std::uint32_t digit_lanes(uint8x16_t digit_values) noexcept {
    return mask_of(vcleq_u8(digit_values, vdupq_n_u8(9)));
}

// As on x86: the run's digits gathered at the top of each half by one table look-up (which
// gives 0 for the indices of 0x80 and above), then pairs, quads and octets of digits each
// weighted and added in one step.
inline std::uint64_t digits_value(uint8x16_t digit_values, std::uint32_t run_digits) noexcept {
    const std::uint32_t high_mask = run_digits >> 8;
    const uint8x16_t shuffle =
        neon::from_words(tables.gather[run_digits & 0xFF], tables.high_gather[high_mask]);
    const uint8x16_t gathered = vqtbl1q_u8(digit_values, shuffle);
    const uint16x8_t pairs =
        vpaddlq_u8(vmulq_u8(gathered, vreinterpretq_u8_u16(vdupq_n_u16(0x010A))));  // 10, 1
    const uint32x4_t quads =
        vpaddlq_u16(vmulq_u16(pairs, vreinterpretq_u16_u32(vdupq_n_u32(0x00010064))));  // 100, 1
    const uint64x2_t octets = vpaddlq_u32(
        vmulq_u32(quads, vreinterpretq_u32_u64(vdupq_n_u64(0x0000000100002710))));  // 10000, 1
    const std::uint64_t low_number = vgetq_lane_u64(octets, 0);
    const std::uint64_t high_number = vgetq_lane_u64(octets, 1);
    const auto high_count = static_cast<unsigned>(std::popcount(high_mask));
    return low_number * tables.integer_powers[high_count] + high_number;
}

// Each lane's rank (3 for k, 2 for m, 1 for b, 0 for the rest), whose maximum over the lanes
// is the first letter in k, m, b order, as the x86 path finds it from its masks. The highest
// rank of a lane, not their union: lanes of two vectors taken together may hold two letters.
inline double letter_scale(const LetterLanes& lanes) noexcept {
    const uint8x16_t ranks =
        vmaxq_u8(vmaxq_u8(vandq_u8(lanes.k, vdupq_n_u8(3)), vandq_u8(lanes.m, vdupq_n_u8(2))),
                 vandq_u8(lanes.b, vdupq_n_u8(1)));
    return tables.scales[vmaxvq_u8(ranks)];
}

inline std::uint64_t presence_bits(const std::uint8_t* present) noexcept {
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        const uint8x16_t flags = vld1q_u8(present + 16 * part);
        bits |= std::uint64_t{mask_of(vtstq_u8(flags, flags))} << (16 * part);
    }
    return bits;
}

#endif

SLOPPY_CELL_TARGET inline double letter_scale(CellVector bytes) noexcept {
    return letter_scale(letter_lanes(bytes));
}

// The cell's bytes in order, zero past its end (or repeating some of its bytes there, which
// cell_lanes clears), from loads inside it only.
inline CellVector load_cell(const char* p, std::size_t n) noexcept {
    const ShortLoad words = load_short_text(p, n);
    std::uint64_t low = words.head;
    std::uint64_t high = 0;
    if (n >= 8) {
        // The last eight bytes, moved down so that byte 8 of the cell comes first; in two
        // shifts, so that n == 8 shifts everything out without shifting by 64.
        const auto half_shift = static_cast<unsigned>(4 * (16 - n));
        high = (words.tail >> half_shift) >> half_shift;
    } else if (n >= 4) {
        // The last four bytes, moved down so that byte 4 of the cell follows the first four.
        low = (low & 0xFFFFFFFFU) | ((low >> 32) >> (8 * (8 - n))) << 32;
    }
    return from_words(low, high);
}

// The value of a run's digits with `fraction_digits` of them after the decimal mark. A run
// with a mark holds at most fifteen digits in sixteen bytes, so a mantissa with fraction
// digits is below 2^53 and the quotient of two exact values is rounded once. Below 10^16, so
// the signed conversion, a single instruction, is exact.
SLOPPY_CELL_TARGET inline double run_value(std::uint64_t mantissa,
                                           unsigned fraction_digits) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(mantissa)) /
           tables.powers_of_ten[fraction_digits];
}

// The rule-free run among a cell's lanes, from the masks of its digits, points and commas:
// 32-bit masks for sixteen lanes, 64-bit ones for 32 (so that the lane after the run has a
// bit).
template <class Mask = std::uint32_t>
struct LaneRun {
    Mask lanes;  // the run's
    Mask start;  // its first lane's bit, or 0 without a run
    unsigned fraction_digits;
    bool present;         // it holds a digit and a decimal mark at most once
    bool settled = true;  // false where only the full conversion can tell
};

template <class Mask>
SLOPPY_CELL_TARGET inline LaneRun<Mask> point_run(Mask digits, Mask points, Mask commas) noexcept {
    // The run: from its first digit or point through the digits, points and commas after it.
    // Adding the start's bit to the mask of those carries through the run and no further, so
    // the bits the sum clears are the run's (none when there is no start).
    const Mask starts = digits | points;
    const Mask allowed = starts | commas;
    const Mask start = starts & (Mask{0} - starts);
    const Mask run = allowed & ~(allowed + start);
    const Mask run_digits = digits & run;
    const Mask run_points = points & run;
    // Digits after the point: those above the lowest point's lane; with no point, the mask
    // below every point is all of them, and none are.
    const Mask up_to_point = run_points ^ (run_points - 1);
    // Bitwise, not short-circuit: a branch here would follow the data.
    const bool present = (run_digits != 0) & ((run_points & (run_points - 1)) == 0);
    return {run, start, static_cast<unsigned>(std::popcount(run_digits & ~up_to_point)), present,
            true};
}

// A cell's lanes for the lane steps: sixteen from one vector, with 32-bit masks and the lanes
// as 32 bytes; or the 32 of a cell of 17 to 32 bytes from two, its first sixteen bytes and the
// rest, with 64-bit masks (so that the lane after a run of 32 has a bit) and the lanes as 64
// bytes. Past the cell, the lanes are NUL and their bits clear.
struct OneVector {
    using Mask = std::uint32_t;
    static constexpr unsigned lane_bytes = 32;

    CellVector bytes;

    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask of(char byte) const noexcept {
        return lanes_of(bytes, byte);
    }
    template <class... Rest>
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask of_any(char first,
                                                                      Rest... rest) const noexcept {
        return lanes_of_any(bytes, first, rest...);
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask
    letters_of(char lower) const noexcept {
        return letter_lanes_of(bytes, lower);
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask ascii_letters() const noexcept {
        return ascii_letter_lanes(bytes);
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask wide() const noexcept {
        return wide_lanes(bytes);
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask digits() const noexcept {
        return digit_lanes(less_zero(bytes));
    }
    // The value of `run_digits`, the digits of a run that starts at `start`.
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint64_t value(
        Mask run_digits, Mask /*start*/) const noexcept {
        return digits_value(less_zero(bytes), run_digits);
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE double scale_anywhere() const noexcept {
        return letter_scale(bytes);
    }
    SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE void store(std::uint8_t* lane) const noexcept {
        store_lanes(bytes, lane);
    }
};

struct TwoVectors {
    using Mask = std::uint64_t;
    static constexpr unsigned lane_bytes = 64;

    const char* at;
    unsigned last_window;  // where the cell's last sixteen bytes start: its size less 16
    CellVector head;       // its first sixteen bytes
    CellVector rest;       // the others, moved down from its last sixteen, then NUL

    SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE TwoVectors(const char* text, std::size_t n) noexcept
        : at(text),
          last_window(static_cast<unsigned>(n - 16)),
          head(load_16(text)),
          rest(lanes_from(load_16(text + n - 16), 32 - n)) {}

    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE static Mask joined(
        std::uint32_t head_lanes, std::uint32_t rest_lanes) noexcept {
        return head_lanes | rest_lanes << 16;
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask of(char byte) const noexcept {
        return joined(lanes_of(head, byte), lanes_of(rest, byte));
    }
    template <class... Rest>
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask
    of_any(char first, Rest... others) const noexcept {
        return joined(lanes_of_any(head, first, others...), lanes_of_any(rest, first, others...));
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask
    letters_of(char lower) const noexcept {
        return joined(letter_lanes_of(head, lower), letter_lanes_of(rest, lower));
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask ascii_letters() const noexcept {
        return joined(ascii_letter_lanes(head), ascii_letter_lanes(rest));
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask wide() const noexcept {
        return joined(wide_lanes(head), wide_lanes(rest));
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Mask digits() const noexcept {
        return joined(digit_lanes(less_zero(head)), digit_lanes(less_zero(rest)));
    }
    // From the sixteen bytes at the run's start, or the last sixteen where fewer are left: the
    // run must span at most sixteen lanes (see spans_sixteen).
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE std::uint64_t value(
        Mask run_digits, Mask start) const noexcept {
        const unsigned window = std::min(lanes_below(start), last_window);
        return digits_value(less_zero(load_16(at + window)),
                            static_cast<std::uint32_t>(run_digits >> window));
    }
    [[nodiscard]] SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE double scale_anywhere() const noexcept {
        LetterLanes letters = letter_lanes(head);
        letters |= letter_lanes(rest);
        return letter_scale(letters);
    }
    SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE void store(std::uint8_t* lane) const noexcept {
        store_lanes(head, lane);
        store_lanes(rest, lane + 16);
        store_lanes(CellVector{}, lane + 32);
    }
};

// Whether a run spans at most sixteen lanes from its first, as TwoVectors::value reads it
// (any run of a short cell does).
template <class Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE bool spans_sixteen(const LaneRun<Mask>& run) noexcept {
    return mask_width(run.lanes) <= lanes_below(run.start) + 16;
}

// The rule-free run among sixteen lanes and its value without a scale, and whether it ends
// before their last lane: for a longer cell, whose sixteen lanes start at or before its first
// digit or point, whether more of it may follow them.
struct WindowRun {
    CellReading reading;
    bool ends_inside;
};

SLOPPY_CELL_TARGET inline WindowRun read_window(CellVector bytes) noexcept {
    const CellVector digit_values = less_zero(bytes);
    const std::uint32_t digits = digit_lanes(digit_values);
    const LaneRun<> run = point_run(digits, lanes_of(bytes, '.'), lanes_of(bytes, ','));
    const std::uint64_t mantissa = digits_value(digit_values, digits & run.lanes);
    return {{run_value(mantissa, run.fraction_digits), run.present}, mask_width(run.lanes) < 16};
}

// The reading of the `n` bytes of a cell held in `bytes`, lanes from `n` on holding anything.
SLOPPY_CELL_TARGET inline CellReading read_vector(CellVector bytes, std::size_t n) noexcept {
    bytes = cell_lanes(bytes, n);
    const CellReading run = read_window(bytes).reading;
    return {run.value * letter_scale(bytes), run.present};
}

// The reading of a cell of 17 to 32 bytes from all its lanes, and `settled` false where its
// run spans more than sixteen of them, for the full conversion. The run's digits are gathered
// from the sixteen bytes at its start, or the cell's last sixteen where fewer are left, so that
// they read as a short cell's; the scale letters count wherever they stand.
struct PairReading {
    CellReading reading;
    bool settled;
};

SLOPPY_CELL_TARGET inline PairReading read_vector_pair(const TwoVectors& lanes) noexcept {
    const std::uint64_t digits = lanes.digits();
    const LaneRun<std::uint64_t> run = point_run(digits, lanes.of('.'), lanes.of(','));
    if (!spans_sixteen(run)) [[unlikely]] {
        return {{}, false};
    }
    const std::uint64_t mantissa = lanes.value(digits & run.lanes, run.start);
    return {{run_value(mantissa, run.fraction_digits) * lanes.scale_anywhere(), run.present}, true};
}

}  // namespace
}  // namespace sloppy

#endif
