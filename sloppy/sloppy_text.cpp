#include "sloppy_text.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "attributes.hpp"
#include "decimal.hpp"
#include "digit_run.hpp"
#include "letter_lanes.hpp"
#include "narrow.hpp"
#include "outcome.hpp"
#include "scale_letters.hpp"
#include "short_load.hpp"
#include "short_run.hpp"
#include "survey.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL > 0
#include <emmintrin.h>
#endif

namespace sloppy {
namespace {

// A run too long for the one-pass read, or whose value that read cannot round exactly.
template <class Unit>
SLOPPY_NOINLINE std::optional<double> read_long_run(const Unit* start, const Unit* end) noexcept {
    const DigitRun run = gather_digit_run(start, end);
    if (run.shape == DigitRun::Shape::Empty || run.shape == DigitRun::Shape::Rejected) {
        return std::nullopt;
    }
    return to_binary64(run);
}

// Converts the run that starts at `start` (or nothing, at `end`), scaled by `scale()`.
template <class Unit, class Scale>
SLOPPY_ALWAYS_INLINE SloppyOutcome convert_run(const Unit* start, const Unit* end,
                                               Scale scale) noexcept {
    if (start == end) {
        return {};
    }
    // Most runs are short enough to read without gathering them; the rest take the long way.
    const ShortRun quick = read_short_run(start, end);
    if (quick.status == ShortRun::Status::Rejected) {
        return {};
    }
    std::optional<double> number;
    if (quick.status == ShortRun::Status::Digits) {
        number = exact_quotient(quick.mantissa, quick.fraction_digits);
    }
    if (!number) {
        number = read_long_run(start, end);
        if (!number) {
            return {};
        }
    }
    // The value is never negative or NaN.
    return outcome_of(*number * scale());
}

#if SLOPPY_VECTOR_LEVEL > 0

struct ShortSurvey {
    std::size_t run_start;  // index of the first digit or point, or the text's size
    double scale;
};

// A text of up to `short_text` bytes fits in one SSE2 vector (part of every x86-64 CPU), which
// tells at once where the run starts and which scale letters occur. The vector's low half
// holds the text's first `half` bytes and its high half the last `half` (they overlap when
// the text is shorter than two halves); lanes left over hold 0, which is neither a digit,
// a point nor a letter. The first lane that hits is then the first byte that does: a byte
// seen in both halves is seen first in the low one.
SLOPPY_ALWAYS_INLINE ShortSurvey survey_short_vector(const __m128i bytes, const std::size_t half,
                                                     const std::size_t n) noexcept {
    const auto mask = [](__m128i hits) noexcept {
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    // A byte is a digit when clamping it into '0'..'9' from either side gives the same.
    const __m128i digits = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8('0')),
                                          _mm_min_epu8(bytes, _mm_set1_epi8('9')));
    const unsigned starts = mask(_mm_or_si128(digits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const double scale = scale_factor_of(letter_lanes(bytes));
    if (starts == 0) {
        return {n, scale};
    }
    const auto lane = static_cast<std::size_t>(std::countr_zero(starts));
    return {lane < half ? lane : lane - 2 * half + n, scale};
}

SLOPPY_ALWAYS_INLINE ShortSurvey survey_short_text(const char* const p,
                                                   const std::size_t n) noexcept {
    static_assert(short_text == 16);
    const ShortLoad words = load_short_text(p, n);
    const __m128i bytes =
        _mm_set_epi64x(static_cast<long long>(words.tail), static_cast<long long>(words.head));
    // Each size class with its half a constant, as the loads made it.
    if (n >= 8) {
        return survey_short_vector(bytes, 8, n);
    }
    return n >= 4 ? survey_short_vector(bytes, 4, n) : survey_short_vector(bytes, short_text, n);
}

#endif

// Texts too long for one vector: kept out of line, so that the short ones stay compact.
SLOPPY_NOINLINE SloppyOutcome convert_longer_bytes(const char* const begin,
                                                   const std::size_t n) noexcept {
    const char* const end = begin + n;
    if (n < long_text) {
        // The letter scan is only worth its pass once there is a number to scale.
        return convert_run(find_run_start(begin, end), end,
                           [begin, n]() noexcept { return scale_factor_of({begin, n}); });
    }
    const Survey survey = chosen_kernel().bytes(begin, n);
    return convert_run(begin + survey.run_start, end,
                       [&survey]() noexcept { return scale_factor_of(survey.letter); });
}

SLOPPY_ALWAYS_INLINE SloppyOutcome convert_bytes(const char* const begin,
                                                 const std::size_t n) noexcept {
#if SLOPPY_VECTOR_LEVEL > 0
    if (n <= short_text) {
        const ShortSurvey survey = survey_short_text(begin, n);
        return convert_run(begin + survey.run_start, begin + n,
                           [&survey]() noexcept { return survey.scale; });
    }
#endif
    return convert_longer_bytes(begin, n);
}

constexpr SloppyOutcome surrogate_outcome{SloppyOutcome::Kind::Surrogate, 0, 0.0};

template <class Unit>
SloppyOutcome convert_long_units(const Unit* const begin, const std::size_t n,
                                 const Survey survey) noexcept {
    if (survey.surrogate) {
        return surrogate_outcome;
    }
    return convert_run(begin + survey.run_start, begin + n,
                       [&survey]() noexcept { return scale_factor_of(survey.letter); });
}

}  // namespace

SloppyOutcome convert_sloppy_text(std::string_view text) noexcept {
    return convert_bytes(text.data(), text.size());
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint16_t> text) noexcept {
    const std::size_t n = text.size();
    char narrow[narrow_limit];
#if SLOPPY_VECTOR_LEVEL > 0
    // The commonest wide texts, a price with a currency sign, are tested for first.
    if (n <= short_text && n >= 4) {
        PackedShortText packed;
        if (!narrow_short_ucs2(text.data(), n, narrow, packed)) {
            return surrogate_outcome;
        }
        const ShortSurvey survey = survey_short_vector(packed.bytes, packed.half, n);
        return convert_run(narrow + survey.run_start, narrow + n,
                           [&survey]() noexcept { return survey.scale; });
    }
#endif
    if (n <= narrow_limit) {
        return narrow_units(text.data(), n, narrow) ? convert_bytes(narrow, n) : surrogate_outcome;
    }
    return convert_long_units(text.data(), n, chosen_kernel().ucs2(text.data(), n));
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint32_t> text) noexcept {
    const std::size_t n = text.size();
    if (n <= narrow_limit) {
        char narrow[narrow_limit];
        return narrow_units(text.data(), n, narrow) ? convert_bytes(narrow, n) : surrogate_outcome;
    }
    return convert_long_units(text.data(), n, chosen_kernel().ucs4(text.data(), n));
}

}  // namespace sloppy
