#include "scale_letters.hpp"

#include <cstring>

#include "thresholds.hpp"

#if SLOPPY_X86_LEVEL > 0
#include <emmintrin.h>
#elif SLOPPY_NEON
#include <arm_neon.h>

#include "kernels/neon_bits.hpp"
#endif

namespace sloppy {
namespace {

constexpr double thousand = scale_factor_of(Letter::K);
constexpr double million = scale_factor_of(Letter::M);
constexpr double billion = scale_factor_of(Letter::B);

std::uint64_t load_word(const char* at) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The bytes of a text shorter than a word, gathered into one word with zero bytes (which
// are not letters) for the rest. Overlapping loads may repeat bytes, which changes nothing.
std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        return head | (std::uint64_t{tail} << 32);
    }
    if (n == 0) {
        return 0;
    }
    const auto byte = [p](std::size_t i) noexcept {
        return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
}

#if SLOPPY_X86_LEVEL > 0

// SSE2 is part of every x86-64 CPU, so short texts need no run-time choice: sixteen bytes
// per step, a text under sixteen bytes gathered into one vector as into a word above.
double scale_of_short(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    const __m128i case_bits = _mm_set1_epi8(static_cast<char>(case_bit));
    __m128i k = _mm_setzero_si128();
    __m128i m = _mm_setzero_si128();
    __m128i b = _mm_setzero_si128();
    auto test = [&](__m128i bytes) noexcept {
        const __m128i folded = _mm_or_si128(bytes, case_bits);
        k = _mm_or_si128(k, _mm_cmpeq_epi8(folded, _mm_set1_epi8('k')));
        m = _mm_or_si128(m, _mm_cmpeq_epi8(folded, _mm_set1_epi8('m')));
        b = _mm_or_si128(b, _mm_cmpeq_epi8(folded, _mm_set1_epi8('b')));
    };
    if (n < 8) {
        test(_mm_cvtsi64_si128(static_cast<long long>(load_short(p, n))));
    } else if (n < 16) {
        test(_mm_set_epi64x(static_cast<long long>(load_word(p + n - 8)),
                            static_cast<long long>(load_word(p))));
    } else {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        }
        test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    }
    if (_mm_movemask_epi8(k) != 0) {
        return thousand;
    }
    if (_mm_movemask_epi8(m) != 0) {
        return million;
    }
    return _mm_movemask_epi8(b) != 0 ? billion : 1.0;
}

#elif SLOPPY_NEON

// The same with NEON, part of every 64-bit ARM CPU.
double scale_of_short(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    const uint8x16_t case_bits = vdupq_n_u8(case_bit);
    uint8x16_t k = vdupq_n_u8(0);
    uint8x16_t m = vdupq_n_u8(0);
    uint8x16_t b = vdupq_n_u8(0);
    auto test = [&](uint8x16_t bytes) noexcept {
        const uint8x16_t folded = vorrq_u8(bytes, case_bits);
        k = vorrq_u8(k, vceqq_u8(folded, vdupq_n_u8('k')));
        m = vorrq_u8(m, vceqq_u8(folded, vdupq_n_u8('m')));
        b = vorrq_u8(b, vceqq_u8(folded, vdupq_n_u8('b')));
    };
    if (n < 8) {
        test(neon::from_words(load_short(p, n), 0));
    } else if (n < 16) {
        test(neon::from_words(load_word(p), load_word(p + n - 8)));
    } else {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            test(neon::load(p + i));
        }
        test(neon::load(p + n - 16));
    }
    if (neon::any(k)) {
        return thousand;
    }
    if (neon::any(m)) {
        return million;
    }
    return neon::any(b) ? billion : 1.0;
}

#else

// Eight bytes at a time: the classic zero-byte test, exact as to whether a word holds a
// zero byte at all, applied to the folded word XOR each letter.
constexpr std::uint64_t ones = 0x0101010101010101;

constexpr bool holds_byte(std::uint64_t word, unsigned char byte) noexcept {
    const std::uint64_t x = word ^ (ones * byte);
    return ((x - ones) & ~x & (ones * 0x80)) != 0;
}

double scale_of_short(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    bool seen_m = false;
    bool seen_b = false;
    // Only whether a letter occurs matters, not where, so the last word may overlap the one
    // before it.
    auto test = [&](std::uint64_t word) noexcept {
        const std::uint64_t folded = word | (ones * case_bit);
        seen_m = seen_m || holds_byte(folded, 'm');
        seen_b = seen_b || holds_byte(folded, 'b');
        return holds_byte(folded, 'k');
    };
    if (n < 8) {
        if (test(load_short(p, n))) {
            return thousand;
        }
    } else {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (test(load_word(p + i))) {
                return thousand;
            }
        }
        if (test(load_word(p + n - 8))) {
            return thousand;
        }
    }
    return seen_m ? million : (seen_b ? billion : 1.0);
}

#endif

}  // namespace

double scale_factor_of(std::string_view text) noexcept { return scale_of_short(text); }

}  // namespace sloppy
