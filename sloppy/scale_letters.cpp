// The scale of a short text: which of the letters k, m and b it holds anywhere.
#include "scale_letters.hpp"

#include <cstring>

#include "letter_lanes.hpp"
#include "short_load.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

namespace sloppy {
namespace {

// The bytes of a text shorter than a word, gathered into one word with zero bytes (which
// are not letters) for the rest. Repeated bytes change nothing.
std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    return load_short_text(p, n).head;
}

#if SLOPPY_VECTOR_LEVEL > 0

// SSE2 is part of every x86-64 CPU, so short texts need no run-time choice: sixteen bytes
// per step, a text under sixteen bytes gathered into one vector as into a word above.
double scale_of_short(std::string_view text) noexcept {
    const char* const p = text.data();
    const std::size_t n = text.size();
    LetterLanes seen{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    auto test = [&](__m128i bytes) noexcept { seen |= letter_lanes(bytes); };
    if (n < 8) {
        test(_mm_cvtsi64_si128(static_cast<long long>(load_short(p, n))));
    } else if (n < 16) {
        test(_mm_set_epi64x(static_cast<long long>(load_word<std::uint64_t>(p + n - 8)),
                            static_cast<long long>(load_word<std::uint64_t>(p))));
    } else {
        for (std::size_t i = 0; i + 16 < n; i += 16) {
            test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        }
        test(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    }
    return scale_factor_of(seen);
}

#else

constexpr double thousand = scale_factor_of(Letter::K);
constexpr double million = scale_factor_of(Letter::M);
constexpr double billion = scale_factor_of(Letter::B);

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
            if (test(load_word<std::uint64_t>(p + i))) {
                return thousand;
            }
        }
        if (test(load_word<std::uint64_t>(p + n - 8))) {
            return thousand;
        }
    }
    return seen_m ? million : (seen_b ? billion : 1.0);
}

#endif

}  // namespace

double scale_factor_of(std::string_view text) noexcept { return scale_of_short(text); }

}  // namespace sloppy
