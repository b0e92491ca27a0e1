#include "byte_scan.hpp"

#include <bit>

#if SLOPPY_VECTOR_LEVEL > 0
#include <immintrin.h>
#endif

namespace sloppy {
namespace {

std::size_t find_scalar(const unsigned char* p, std::size_t i, std::size_t n,
                        const ByteSet& set) noexcept {
    for (; i < n; ++i) {
        if (set.contains(p[i])) {
            return i;
        }
    }
    return n;
}

#if SLOPPY_VECTOR_LEVEL > 0

// Both variants test several vectors per round with a single branch, so that the loop
// costs little more than its loads. A vector that reaches the text's end is loaded so that
// it ends there, overlapping bytes already searched; their bits are shifted out. A set
// whose `fold` is 0 skips the OR, which leaves its bytes as they are.

#if SLOPPY_VECTOR_LEVEL > 1

// 0xFF in each byte of the vector at `at` that belongs to the set. vpshufb gives 0 for a
// byte with its top bit set, and no byte ORed with `fold` (below 0x80) is 0 then.
template <bool Folded>
[[gnu::target("avx2")]] inline __m256i members_avx2(const unsigned char* at, __m256i table,
                                                    __m256i fold) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i folded = Folded ? _mm256_or_si256(bytes, fold) : bytes;
    return _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(table, bytes));
}

// Members anywhere in the 128 bytes at `at`.
template <bool Folded>
[[gnu::target("avx2")]] inline __m256i members_avx2_x4(const unsigned char* at, __m256i table,
                                                       __m256i fold) noexcept {
    return _mm256_or_si256(_mm256_or_si256(members_avx2<Folded>(at, table, fold),
                                           members_avx2<Folded>(at + 32, table, fold)),
                           _mm256_or_si256(members_avx2<Folded>(at + 64, table, fold),
                                           members_avx2<Folded>(at + 96, table, fold)));
}

[[gnu::target("avx2")]] inline std::uint32_t mask_avx2(__m256i members) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(members));
}

// Needs at least 32 bytes from `i` to `n`.
template <bool Folded>
[[gnu::target("avx2")]] std::size_t find_avx2(const unsigned char* p, std::size_t i, std::size_t n,
                                              const ByteSet& set) noexcept {
    const __m256i table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data())));
    const __m256i fold = _mm256_set1_epi8(static_cast<char>(set.fold));
    for (; i + 256 <= n; i += 256) {
        const __m256i any = _mm256_or_si256(members_avx2_x4<Folded>(p + i, table, fold),
                                            members_avx2_x4<Folded>(p + i + 128, table, fold));
        if (!_mm256_testz_si256(any, any)) {
            break;  // the loop below finds it
        }
    }
    for (; i + 32 <= n; i += 32) {
        const std::uint32_t mask = mask_avx2(members_avx2<Folded>(p + i, table, fold));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    if (i < n) {
        const std::uint32_t mask =
            mask_avx2(members_avx2<Folded>(p + n - 32, table, fold)) >> (i - (n - 32));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    return n;
}

#endif

[[gnu::target("ssse3")]] inline __m128i members_ssse3(const unsigned char* at, __m128i table,
                                                      __m128i fold) noexcept {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), _mm_shuffle_epi8(table, bytes));
}

[[gnu::target("ssse3")]] inline std::uint32_t mask_ssse3(__m128i members) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(members));
}

// Needs at least 16 bytes from `i` to `n`.
[[gnu::target("ssse3")]] std::size_t find_ssse3(const unsigned char* p, std::size_t i,
                                                std::size_t n, const ByteSet& set) noexcept {
    const __m128i table =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(set.by_low_nibble.data()));
    const __m128i fold = _mm_set1_epi8(static_cast<char>(set.fold));
    for (; i + 64 <= n; i += 64) {
        const __m128i any = _mm_or_si128(
            _mm_or_si128(members_ssse3(p + i, table, fold), members_ssse3(p + i + 16, table, fold)),
            _mm_or_si128(members_ssse3(p + i + 32, table, fold),
                         members_ssse3(p + i + 48, table, fold)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; i + 16 <= n; i += 16) {
        const std::uint32_t mask = mask_ssse3(members_ssse3(p + i, table, fold));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    if (i < n) {
        const std::uint32_t mask =
            mask_ssse3(members_ssse3(p + n - 16, table, fold)) >> (i - (n - 16));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    return n;
}

#endif

}  // namespace

std::size_t find_first_in(std::string_view text, std::size_t from, const ByteSet& set) noexcept {
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
#if SLOPPY_VECTOR_LEVEL > 0
    if (n - from >= 32) {
#if SLOPPY_VECTOR_LEVEL > 1
        if (__builtin_cpu_supports("avx2")) {
            return set.fold != 0 ? find_avx2<true>(p, from, n, set)
                                 : find_avx2<false>(p, from, n, set);
        }
#endif
        if (__builtin_cpu_supports("ssse3")) {
            return find_ssse3(p, from, n, set);
        }
    }
#endif
    return find_scalar(p, from, n, set);
}

}  // namespace sloppy
