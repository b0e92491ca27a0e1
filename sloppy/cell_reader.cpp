// The short-cell reader: the whole cell in one SSE vector, its run found from bit masks, and
// its digits gathered with one byte shuffle (SSSE3, where the kernel dispatch chooses it) and
// combined by multiply-adds; under reading rules, one instantiation per set of them also reads
// the bytes around the run for the decimal mark, the scale suffix and the sign.
#include "cell_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "attributes.hpp"
#include "kernels/dispatch.hpp"
#include "sloppy_text.hpp"
#include "thresholds.hpp"

#if SLOPPY_VECTOR_LEVEL >= 1
#include <immintrin.h>
#endif

namespace sloppy {
namespace {

CellReading reading_of(const SloppyOutcome& outcome) noexcept {
    return {outcome.real, outcome.kind != SloppyOutcome::Kind::NoNumber};
}

CellReading through_core(std::string_view text) noexcept {
    return reading_of(convert_sloppy_text(text));
}

// The full conversion under `rules`, of UTF-8 or (`Latin1`) of Latin-1 bytes.
template <bool Latin1>
SLOPPY_NOINLINE CellReading through_core(std::string_view text,
                                         const ReadingRules& rules) noexcept {
    if constexpr (Latin1) {
        return reading_of(convert_sloppy_text(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), rules));
    } else {
        return reading_of(convert_sloppy_text(text, rules));
    }
}

// How the cells are read: by the rule-free conversion, or under reading rules by the full
// conversion of UTF-8 or (`Latin1`) Latin-1 bytes; the short cells' vector paths follow.
struct RuleFreeReader {
    [[nodiscard]] static CellReading long_cell(std::string_view text) noexcept {
        return through_core(text);
    }
};

// Reading rules fixed at compile time, so that each set of them gets a reader of its own
// with only the steps that it needs.
template <ReadingRules::Decimal D, ReadingRules::Scale S, bool Sign, ReadingRules::Digits G>
struct FixedRules {
    static constexpr ReadingRules rules{D, S, Sign, G};
};

template <bool Latin1, class Rules>
struct RulesReader {
    [[nodiscard]] static CellReading long_cell(std::string_view text) noexcept {
        constexpr ReadingRules rules = Rules::rules;
        if constexpr (rules.decimal == ReadingRules::Decimal::Point &&
                      rules.scale == ReadingRules::Scale::Anywhere && rules.sign &&
                      rules.digits == ReadingRules::Digits::Ascii) {
            // The sign alone: the rule-free reading, negated where the sign says so.
            CellReading reading = through_core(text);
            if (reading.present && reading.value != 0.0 && negative(text)) {
                reading.value = -reading.value;
            }
            return reading;
        } else {
            return through_core<Latin1>(text, rules);
        }
    }

    [[nodiscard]] static bool negative(std::string_view text) noexcept {
        if constexpr (Latin1) {
            return reads_negative(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } else {
            return reads_negative(text);
        }
    }
};

// f(FixedRules<...>{}) for the values of `rules`.
template <ReadingRules::Decimal D, ReadingRules::Scale S, bool Sign, class F>
decltype(auto) with_digits(const ReadingRules& rules, F&& f) noexcept {
    using Digits = ReadingRules::Digits;
    return rules.digits == Digits::Any ? f(FixedRules<D, S, Sign, Digits::Any>{})
                                       : f(FixedRules<D, S, Sign, Digits::Ascii>{});
}

template <ReadingRules::Decimal D, ReadingRules::Scale S, class F>
decltype(auto) with_sign(const ReadingRules& rules, F&& f) noexcept {
    return rules.sign ? with_digits<D, S, true>(rules, f) : with_digits<D, S, false>(rules, f);
}

template <ReadingRules::Decimal D, class F>
decltype(auto) with_scale(const ReadingRules& rules, F&& f) noexcept {
    using Scale = ReadingRules::Scale;
    switch (rules.scale) {
        case Scale::Anywhere:
            return with_sign<D, Scale::Anywhere>(rules, f);
        case Scale::Suffix:
            return with_sign<D, Scale::Suffix>(rules, f);
        case Scale::None:
            break;
    }
    return with_sign<D, Scale::None>(rules, f);
}

template <class F>
decltype(auto) with_fixed_rules(const ReadingRules& rules, F&& f) noexcept {
    using Decimal = ReadingRules::Decimal;
    switch (rules.decimal) {
        case Decimal::Point:
            return with_scale<Decimal::Point>(rules, f);
        case Decimal::Comma:
            return with_scale<Decimal::Comma>(rules, f);
        case Decimal::Auto:
            break;
    }
    return with_scale<Decimal::Auto>(rules, f);
}

template <class Offset>
SLOPPY_ALWAYS_INLINE std::int64_t offset_at(const void* offsets, std::size_t i) noexcept {
    Offset offset;
    std::memcpy(&offset, static_cast<const char*>(offsets) + i * sizeof(Offset), sizeof offset);
    return offset;
}

// NaN in the slots of `values` whose bits in `missing` are set.
SLOPPY_ALWAYS_INLINE void mark_missing(double* values, std::uint64_t missing) noexcept {
    for (; missing != 0; missing &= missing - 1) {
        values[std::countr_zero(missing)] = std::numeric_limits<double>::quiet_NaN();
    }
}

// The bits of the first `count` cells, `count` at most 64.
SLOPPY_ALWAYS_INLINE std::uint64_t first_bits(std::size_t count) noexcept {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

template <class Offset, class Reader>
std::uint64_t read_cells_through_core(const char* data, const void* offsets, std::size_t count,
                                      double* values, const Reader& reader) noexcept {
    std::uint64_t present = 0;
    std::int64_t first = offset_at<Offset>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<Offset>(offsets, i + 1);
        const std::string_view text(data + first, static_cast<std::size_t>(last - first));
        const CellReading reading = reader.long_cell(text);
        values[i] = reading.value;
        present |= std::uint64_t{reading.present} << i;
        first = last;
    }
    mark_missing(values, ~present & first_bits(count));
    return present;
}

#if SLOPPY_VECTOR_LEVEL >= 1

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
};

constexpr Tables tables = [] {
    Tables t{.gather = {},
             .high_gather = {},
             .powers_of_ten = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12,
                               1e13, 1e14, 1e15, 1e16},
             .integer_powers = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000},
             .scales = {1.0, 1e9, 1e6, 1e3},
             .window = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF}};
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

template <class Word>
Word load(const char* at) noexcept {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The cell's bytes in order, zero past its end, from loads inside it only.
__m128i load_cell(const char* p, std::size_t n) noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    if (n >= 8) {
        low = load<std::uint64_t>(p);
        // The last eight bytes, moved down so that byte 8 of the cell comes first; in two
        // shifts, so that n == 8 shifts everything out without shifting by 64.
        const auto half_shift = static_cast<unsigned>(4 * (16 - n));
        high = (load<std::uint64_t>(p + n - 8) >> half_shift) >> half_shift;
    } else if (n >= 4) {
        const std::uint64_t tail = load<std::uint32_t>(p + n - 4);
        low = load<std::uint32_t>(p) | (tail >> (8 * (8 - n))) << 32;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            low |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        }
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

SLOPPY_CELL_TARGET inline std::uint32_t mask_of(__m128i hits) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
}

// The cell's `n` bytes with the lanes past it made NUL, which is neither a digit, a mark, a
// space nor a letter.
SLOPPY_CELL_TARGET inline __m128i cell_lanes(__m128i bytes, std::size_t n) noexcept {
    return _mm_and_si128(bytes,
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.window + 16 - n)));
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

// The value of a run's digits with `fraction_digits` of them after the decimal mark. A run
// with a mark holds at most fifteen digits in sixteen bytes, so a mantissa with fraction
// digits is below 2^53 and the quotient of two exact values is rounded once. Below 10^16, so
// the signed conversion, a single instruction, is exact.
SLOPPY_CELL_TARGET inline double run_value(std::uint64_t mantissa,
                                           unsigned fraction_digits) noexcept {
    return static_cast<double>(static_cast<std::int64_t>(mantissa)) /
           tables.powers_of_ten[fraction_digits];
}

// The rule-free scale factor: the scale letters' lanes, b's from bit 1, m's from 17 and k's
// from 33, above a set bit 0, and the highest bit set says which letter comes first in k,
// m, b order, if any. `folded` is the bytes with bit 5 set.
SLOPPY_CELL_TARGET inline double letter_scale(__m128i folded) noexcept {
    const auto lanes_of = [&](char lower) noexcept {
        return std::uint64_t{mask_of(_mm_cmpeq_epi8(folded, _mm_set1_epi8(lower)))};
    };
    const std::uint64_t letters =
        1 | lanes_of('b') << 1 | lanes_of('m') << 17 | lanes_of('k') << 33;
    const auto first_letter = static_cast<unsigned>(std::bit_width(letters) + 14) >> 4;
    return tables.scales[first_letter];
}

// The rule-free run among a cell's lanes, from the masks of its digits, points and commas.
struct PointRun {
    std::uint32_t lanes;  // the run's
    std::uint32_t start;  // its first lane's bit, or 0 without a run
    unsigned fraction_digits;
    bool present;  // it holds a digit and at most one point
};

SLOPPY_CELL_TARGET inline PointRun point_run(std::uint32_t digits, std::uint32_t points,
                                             std::uint32_t commas) noexcept {
    // The run: from its first digit or point through the digits, points and commas after it.
    // Adding the start's bit to the mask of those carries through the run and no further, so
    // the bits the sum clears are the run's (none when there is no start).
    const std::uint32_t starts = digits | points;
    const std::uint32_t allowed = starts | commas;
    const std::uint32_t start = starts & -starts;
    const std::uint32_t run = allowed & ~(allowed + start);
    const std::uint32_t run_digits = digits & run;
    const std::uint32_t run_points = points & run;
    // Digits after the point: those above the lowest point's lane; with no point, the mask
    // below every point is all of them, and none are.
    const std::uint32_t up_to_point = run_points ^ (run_points - 1);
    // Bitwise, not short-circuit: a branch here would follow the data.
    const bool present = (run_digits != 0) & ((run_points & (run_points - 1)) == 0);
    return {run, start, static_cast<unsigned>(std::popcount(run_digits & ~up_to_point)), present};
}

// The reading of the `n` bytes of a cell held in `bytes`, lanes from `n` on holding anything.
SLOPPY_CELL_TARGET inline CellReading read_vector(__m128i bytes, std::size_t n) noexcept {
    bytes = cell_lanes(bytes, n);
    const __m128i digit_values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const std::uint32_t digits = digit_lanes(digit_values);
    const std::uint32_t points = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
    const std::uint32_t commas = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
    const PointRun run = point_run(digits, points, commas);
    const double number =
        run_value(digits_value(digit_values, digits & run.lanes), run.fraction_digits);
    return {number * letter_scale(_mm_or_si128(bytes, _mm_set1_epi8(0x20))), run.present};
}

// A cell's reading under reading rules from the vectors, or `settled` false where the cell
// holds what only the full conversion reads: a sign, a run opened by a mark after a letter,
// a possible group space, or a scale letter that a word or a wide character may follow.
struct RulesReading {
    CellReading reading;
    bool settled = true;
};

// Whether a byte is an ASCII letter, and whether a wide space or apostrophe may start at
// it: U+00A0 (0xC2 0xA0 in UTF-8, 0xA0 in Latin-1), U+202F, U+2009 and U+2019 (0xE2 0x80 ...),
// given the byte after it. Other wide characters are neither.
constexpr bool is_ascii_letter(unsigned c) noexcept { return (c | 0x20U) - 'a' < 26; }
constexpr bool may_start_wide_space(unsigned c, unsigned next) noexcept {
    return c == 0xC2 || c == 0xA0 || (c == 0xE2 && next == 0x80);
}

template <class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE RulesReading read_vector(__m128i bytes,
                                                                 std::size_t n) noexcept {
    constexpr ReadingRules rules = Rules::rules;
    using Decimal = ReadingRules::Decimal;
    using Scale = ReadingRules::Scale;
    constexpr RulesReading unsettled{{}, false};
    const auto lanes_of = [&](__m128i in, char byte) noexcept {
        return mask_of(_mm_cmpeq_epi8(in, _mm_set1_epi8(byte)));
    };
    bytes = cell_lanes(bytes, n);
    // The lanes as bytes too, NUL from the cell's end on, for the few looked at one by one.
    alignas(16) std::uint8_t lane[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), bytes);
    _mm_store_si128(reinterpret_cast<__m128i*>(lane + 16), _mm_setzero_si128());
    const __m128i digit_values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const std::uint32_t digits = digit_lanes(digit_values);
    const std::uint32_t points = lanes_of(bytes, '.');
    const std::uint32_t commas = lanes_of(bytes, ',');

    std::uint32_t run = 0;
    std::uint32_t start = 0;  // the run's first lane
    unsigned fraction_digits = 0;
    bool present = false;
    if (rules.decimal == Decimal::Point) {
        const PointRun point = point_run(digits, points, commas);
        run = point.lanes;
        start = point.start;
        fraction_digits = point.fraction_digits;
        present = point.present;
    } else {
        // From the first digit, or mark right before a digit, through digits and marks right
        // before a digit.
        const std::uint32_t marks = points | commas;
        const std::uint32_t allowed = digits | (marks & digits >> 1);
        start = allowed & -allowed;
        if (start != 1 && start != 0) {
            const unsigned before = lane[std::countr_zero(start) - 1];
            // A letter or a slash may stand before a mark, «Rs.300», «B/.0.99», and an Arabic
            // decimal separator (0xD9 0xAB) before a digit.
            if ((start & marks) != 0 ? before >= 0x80 || is_ascii_letter(before) || before == '/'
                                     : before == 0xAB) {
                return unsettled;
            }
        }
        run = allowed & ~(allowed + start);
        const std::uint32_t run_digits = digits & run;
        const std::uint32_t run_marks = marks & run;
        const std::uint32_t run_commas = commas & run;
        const auto stop = static_cast<unsigned>(std::bit_width(run));
        if (run != 0) {
            // A group space may go on the run: a space or apostrophe before a digit, or a
            // wide space, group mark or decimal mark with a digit anywhere after it.
            const unsigned c = lane[stop];
            if ((run_marks == 0 && (c == ' ' || c == '\'') && (digits >> (stop + 1) & 1) != 0) ||
                (c >= 0x80 && (digits >> stop) != 0)) {
                return unsettled;
            }
        }
        const auto comma_count = static_cast<unsigned>(std::popcount(run_commas));
        const auto mark_count = static_cast<unsigned>(std::popcount(run_marks));
        // Digits after the last mark (all of them with none), and before the first.
        const auto mark_end = static_cast<unsigned>(std::bit_width(run_marks));
        const auto after_last = static_cast<unsigned>(std::popcount(run_digits >> mark_end));
        present = run != 0;
        if (rules.decimal == Decimal::Comma) {
            present = present && comma_count <= 1;  // a second comma, as two points do
            fraction_digits = comma_count == 0
                                  ? 0
                                  : static_cast<unsigned>(std::popcount(
                                        run_digits & ~(run_commas ^ (run_commas - 1))));
        } else if (comma_count != 0 && comma_count != mark_count) {
            // Both marks: the last is the decimal mark, and must occur once.
            const bool last_is_comma = ((run_commas >> (mark_end - 1)) & 1) != 0;
            present = present && (last_is_comma ? comma_count : mark_count - comma_count) == 1;
            fraction_digits = after_last;
        } else if (mark_count == 1) {
            const auto before_first =
                static_cast<unsigned>(std::popcount(run_digits & (run_marks - 1)));
            const bool grouping = after_last == 3 && before_first >= 1 && before_first <= 3 &&
                                  lane[std::countr_zero(start)] != '0';
            fraction_digits = grouping ? 0 : after_last;
        }  // no mark, or one repeated: it groups
    }

    // A scale letter right after the run or after one space, that no letter follows: its
    // factor and the lane past the amount, or nothing where the lanes cannot tell.
    struct Suffix {
        double factor = 1.0;
        unsigned end = 0;
        bool settled = true;
    };
    const auto suffix = [&]() noexcept {
        const auto stop = static_cast<unsigned>(std::bit_width(run));
        unsigned at = stop;
        if (lane[at] == ' ') {
            ++at;
        } else if (may_start_wide_space(lane[at], lane[at + 1])) {
            return Suffix{1.0, stop, false};
        }
        const unsigned next = lane[at + 1];
        const bool letter_next = is_ascii_letter(next);
        const bool wide_next = next >= 0x80;
        switch (lane[at] | 0x20U) {
            case 'k':
                return letter_next ? Suffix{1.0, stop, !wide_next}
                                   : Suffix{1e3, at + 1, !wide_next};
            case 'm':
                // After m, b or t a letter may go on to a scale word or end the suffix.
                return Suffix{1e6, at + 1, !letter_next && !wide_next};
            case 'b':
                return Suffix{1e9, at + 1, !letter_next && !wide_next};
            case 't':
                return Suffix{1.0, stop, !letter_next && !wide_next};
            default:
                return Suffix{1.0, stop, true};
        }
    };

    double factor = 1.0;
    Suffix amount;  // the suffix, where it was looked for
    if (rules.scale == Scale::Anywhere) {
        factor = letter_scale(_mm_or_si128(bytes, _mm_set1_epi8(0x20)));
    } else if (rules.scale == Scale::Suffix && present) {
        amount = suffix();
        if (!amount.settled) {
            return unsettled;
        }
        factor = amount.factor;
    }
    const double number =
        run_value(digits_value(digit_values, digits & run), fraction_digits) * factor;

    if (rules.sign && present) {
        // What stands before the run past ASCII spaces and dollar signs: a minus sign with
        // no letter or digit before it, or a parenthesis that closes after the amount; and
        // after the amount, a minus sign. Currency text, wide characters and signs further
        // away are left to the full conversion.
        const std::uint32_t minus_lanes =
            lanes_of(bytes, '-') | lanes_of(bytes, static_cast<char>(0x88));
        const std::uint32_t signs = minus_lanes | lanes_of(bytes, '(');
        auto at = static_cast<unsigned>(std::countr_zero(start));
        while (at != 0 && (lane[at - 1] == ' ' || lane[at - 1] == '$')) {
            --at;
        }
        const unsigned before = at == 0 ? 0 : lane[at - 1];
        bool negative = false;
        if (before == '-' && (at < 2 || lane[at - 2] < 0x80)) {
            const unsigned previous = at >= 2 ? lane[at - 2] : 0;
            if (is_ascii_letter(previous)) {
                return unsettled;  // a currency code may end there: «EUR-5»
            }
            negative = previous - '0' >= 10;
        } else if (before == '(') {
            if (rules.scale != Scale::Suffix) {
                amount = suffix();
                if (!amount.settled) {
                    return unsettled;
                }
            }
            unsigned close = amount.end;
            while (lane[close] == ' ' || lane[close] == '$') {
                ++close;
            }
            negative = lane[close] == ')';
            if (!negative &&
                (lane[close] >= 0x80 || (lanes_of(bytes, ')') & ~((1U << amount.end) - 1)) != 0)) {
                return unsettled;
            }
        } else if ((signs & (start - 1)) != 0) {
            return unsettled;
        }
        if (const std::uint32_t after = minus_lanes & ~(start - 1); !negative && after != 0) {
            // A minus sign after the amount counts only where no letter or digit follows it:
            // with an ASCII one after the last minus sign, none does («1990-2000»).
            const __m128i letters =
                _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
            const std::uint32_t letter_lanes =
                mask_of(_mm_cmpeq_epi8(_mm_min_epu8(letters, _mm_set1_epi8(25)), letters));
            if (((digits | letter_lanes) >> (std::bit_width(after) - 1U) >> 1U) == 0) {
                return unsettled;
            }
        }
        // 0 - x is -x for any x but zero, which stays +0: the sign never makes -0.
        return {{negative ? 0.0 - number : number, true}, true};
    }
    return {{number, present}, true};
}

SLOPPY_CELL_TARGET inline CellReading short_cell(const RuleFreeReader& /*reader*/, __m128i bytes,
                                                 std::string_view text) noexcept {
    return read_vector(bytes, text.size());
}

template <bool Latin1, class Rules>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE CellReading short_cell(
    const RulesReader<Latin1, Rules>& reader, __m128i bytes, std::string_view text) noexcept {
    if constexpr (!Latin1 && Rules::rules.digits == ReadingRules::Digits::Any) {
        // Digits of other scripts are wide characters; a cell of ASCII reads as under 0 to 9.
        if (mask_of(cell_lanes(bytes, text.size())) != 0) {
            return reader.long_cell(text);
        }
    }
    const RulesReading reading = read_vector<Rules>(bytes, text.size());
    return reading.settled ? reading.reading : reader.long_cell(text);
}

template <class Reader>
SLOPPY_CELL_TARGET CellReading read_short(std::string_view text, const Reader& reader) noexcept {
    return short_cell(reader, load_cell(text.data(), text.size()), text);
}

template <class Reader>
SLOPPY_CELL_TARGET CellReading read_short_padded(std::string_view text,
                                                 const Reader& reader) noexcept {
    return short_cell(reader, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data())), text);
}

// Filled while the library loads, before any thread can call in.
const bool use_vectors = chosen_cell_path() == CellPath::Ssse3;

template <class Offset, class Reader>
SLOPPY_CELL_TARGET std::uint64_t read_cells_vector(const char* data, std::int64_t size,
                                                   const void* offsets, std::size_t count,
                                                   double* values, const Reader& reader) noexcept {
    // Each cell's presence as a byte of 0 or 1, gathered into bits after the loop.
    alignas(16) std::uint8_t present[64] = {};
    const std::int64_t padded_end = size - 16;  // the last start sixteen bytes may be read from
    std::int64_t first = offset_at<Offset>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<Offset>(offsets, i + 1);
        const auto n = static_cast<std::size_t>(last - first);
        const char* const at = data + first;
        const std::string_view text(at, n);
        CellReading reading;
        if (n > 16) [[unlikely]] {
            reading = reader.long_cell(text);
        } else if (first <= padded_end) [[likely]] {
            reading =
                short_cell(reader, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), text);
        } else {
            reading = short_cell(reader, load_cell(at, n), text);
        }
        // The value is stored whatever the presence, and the missing ones marked after the
        // loop, so that no branch follows the data.
        values[i] = reading.value;
        present[i] = static_cast<std::uint8_t>(reading.present);
        first = last;
    }
    std::uint64_t bits = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        // Bit 0 of each byte moved to its bit 7, which the mask takes.
        const __m128i flags = _mm_slli_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(present + 16 * part)), 7);
        bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(flags))} << (16 * part);
    }
    mark_missing(values, ~bits & first_bits(count));
    return bits;
}

#endif

// A cell of up to sixteen bytes through the vectors where they were chosen; `Padded` where
// sixteen bytes may be read from its start.
template <bool Padded, class Reader>
CellReading read_any(std::string_view text, const Reader& reader) noexcept {
#if SLOPPY_VECTOR_LEVEL >= 1
    if (text.size() <= 16 && use_vectors) {
        if constexpr (Padded) {
            return read_short_padded(text, reader);
        } else {
            return read_short(text, reader);
        }
    }
#endif
    return reader.long_cell(text);
}

template <class Offset, class Reader>
std::uint64_t read_blocks(const char* data, std::int64_t size, const void* offsets,
                          std::size_t count, double* values, const Reader& reader) noexcept {
#if SLOPPY_VECTOR_LEVEL >= 1
    if (use_vectors) {
        return read_cells_vector<Offset>(data, size, offsets, count, values, reader);
    }
#else
    static_cast<void>(size);
#endif
    return read_cells_through_core<Offset>(data, offsets, count, values, reader);
}

}  // namespace

CellReading read_cell(std::string_view text) noexcept {
    return read_any<false>(text, RuleFreeReader{});
}

CellReading read_cell_padded(std::string_view text) noexcept {
    return read_any<true>(text, RuleFreeReader{});
}

CellReading read_cell(std::string_view text, const ReadingRules& rules) noexcept {
    return with_fixed_rules(rules, [&]<class Rules>(Rules) noexcept {
        return read_any<false>(text, RulesReader<false, Rules>{});
    });
}

CellReading read_cell_padded(std::string_view text, const ReadingRules& rules) noexcept {
    return with_fixed_rules(rules, [&]<class Rules>(Rules) noexcept {
        return read_any<true>(text, RulesReader<false, Rules>{});
    });
}

CellReading read_cell(std::span<const std::uint8_t> latin1, const ReadingRules& rules) noexcept {
    const std::string_view text(reinterpret_cast<const char*>(latin1.data()), latin1.size());
    return with_fixed_rules(rules, [&]<class Rules>(Rules) noexcept {
        return read_any<false>(text, RulesReader<true, Rules>{});
    });
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values) noexcept {
    return read_blocks<Offset>(data, size, offsets, count, values, RuleFreeReader{});
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values, const ReadingRules& rules) noexcept {
    return with_fixed_rules(rules, [&]<class Rules>(Rules) noexcept {
        return read_blocks<Offset>(data, size, offsets, count, values, RulesReader<false, Rules>{});
    });
}

template std::uint64_t read_cells<std::int32_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;
template std::uint64_t read_cells<std::int64_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;
template std::uint64_t read_cells<std::int32_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*, const ReadingRules&) noexcept;
template std::uint64_t read_cells<std::int64_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*, const ReadingRules&) noexcept;

}  // namespace sloppy
