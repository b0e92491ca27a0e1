// The short-cell reader: the whole cell in one SSE vector, its run found from bit masks, and
// its digits gathered with one byte shuffle (SSSE3, chosen once at run time) and combined by
// multiply-adds.
#include "cell_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "attributes.hpp"
#include "sloppy_text.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SLOPPY_CELL_SSSE3 1
#endif

namespace sloppy {
namespace {

CellReading through_core(std::string_view text) noexcept {
    const SloppyOutcome outcome = convert_sloppy_text(text);
    return {outcome.real, outcome.kind != SloppyOutcome::Kind::NoNumber};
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

template <class Offset>
std::uint64_t read_cells_through_core(const char* data, const void* offsets, std::size_t count,
                                      double* values) noexcept {
    std::uint64_t present = 0;
    std::int64_t first = offset_at<Offset>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<Offset>(offsets, i + 1);
        const std::string_view text(data + first, static_cast<std::size_t>(last - first));
        const CellReading reading = through_core(text);
        values[i] = reading.value;
        present |= std::uint64_t{reading.present} << i;
        first = last;
    }
    mark_missing(values, ~present & first_bits(count));
    return present;
}

#if SLOPPY_CELL_SSSE3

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

#define SLOPPY_CELL_TARGET [[gnu::target("ssse3,popcnt,bmi")]]

// The reading of the `n` bytes of a cell held in `bytes`, lanes from `n` on holding anything.
SLOPPY_CELL_TARGET inline CellReading read_vector(__m128i bytes, std::size_t n) noexcept {
    const auto mask = [](__m128i hits) noexcept {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
    };
    // Lanes past the cell become NUL, which is neither a digit, a separator nor a letter.
    bytes = _mm_and_si128(
        bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables.window + 16 - n)));
    const __m128i digit_values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    // A byte is a digit when it is at most 9 after the subtraction, unsigned.
    const std::uint32_t digits =
        mask(_mm_cmpeq_epi8(_mm_min_epu8(digit_values, _mm_set1_epi8(9)), digit_values));
    const std::uint32_t points = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
    const std::uint32_t commas = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
    // The run: from its first digit or point through the digits, points and commas after it.
    // Adding the start's bit to the mask of those carries through the run and no further, so
    // the bits the sum clears are the run's (none when there is no start).
    const std::uint32_t starts = digits | points;
    const std::uint32_t allowed = starts | commas;
    const std::uint32_t run = allowed & ~(allowed + (starts & -starts));
    const std::uint32_t run_digits = digits & run;
    const std::uint32_t run_points = points & run;
    // Bitwise, not short-circuit: a branch here would follow the data.
    const bool present = (run_digits != 0) & ((run_points & (run_points - 1)) == 0);

    // The run's digits gathered at the top of each half, each half read as a number of up to
    // eight digits by multiply-adds.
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
    const std::uint64_t mantissa =
        std::uint64_t{low_number} * tables.integer_powers[high_count] + high_number;

    // Digits after the point: those above the lowest point's lane; with no point, the mask
    // below every point is all of them, and none are.
    const std::uint32_t up_to_point = run_points ^ (run_points - 1);
    const auto fraction_digits = static_cast<unsigned>(std::popcount(run_digits & ~up_to_point));
    // A run with a point holds at most fifteen digits, so a mantissa with fraction digits is
    // below 2^53 and the quotient of two exact values is rounded once. Below 10^16, so the
    // signed conversion, a single instruction, is exact.
    const double number = static_cast<double>(static_cast<std::int64_t>(mantissa)) /
                          tables.powers_of_ten[fraction_digits];

    // The scale letters' lanes, b's from bit 1, m's from 17 and k's from 33, above a set bit 0:
    // the highest bit set says which letter comes first in k, m, b order, if any.
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const auto lanes_of = [&](char lower) noexcept {
        return std::uint64_t{mask(_mm_cmpeq_epi8(folded, _mm_set1_epi8(lower)))};
    };
    const std::uint64_t letters =
        1 | lanes_of('b') << 1 | lanes_of('m') << 17 | lanes_of('k') << 33;
    const auto first_letter = static_cast<unsigned>(std::bit_width(letters) + 14) >> 4;
    return {number * tables.scales[first_letter], present};
}

SLOPPY_CELL_TARGET CellReading read_short(std::string_view text) noexcept {
    return read_vector(load_cell(text.data(), text.size()), text.size());
}

SLOPPY_CELL_TARGET CellReading read_short_padded(std::string_view text) noexcept {
    return read_vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data())), text.size());
}

bool choose_vectors() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("bmi");
}

const bool use_vectors = choose_vectors();

template <class Offset>
SLOPPY_CELL_TARGET std::uint64_t read_cells_vector(const char* data, std::int64_t size,
                                                   const void* offsets, std::size_t count,
                                                   double* values) noexcept {
    // Each cell's presence as a byte of 0 or 1, gathered into bits after the loop.
    alignas(16) std::uint8_t present[64] = {};
    const std::int64_t padded_end = size - 16;  // the last start sixteen bytes may be read from
    std::int64_t first = offset_at<Offset>(offsets, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t last = offset_at<Offset>(offsets, i + 1);
        const auto n = static_cast<std::size_t>(last - first);
        const char* const text = data + first;
        CellReading reading;
        if (n > 16) [[unlikely]] {
            reading = through_core(std::string_view(text, n));
        } else if (first <= padded_end) [[likely]] {
            reading = read_vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), n);
        } else {
            reading = read_vector(load_cell(text, n), n);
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

}  // namespace

CellReading read_cell(std::string_view text) noexcept {
#if SLOPPY_CELL_SSSE3
    if (text.size() <= 16 && use_vectors) {
        return read_short(text);
    }
#endif
    return through_core(text);
}

CellReading read_cell_padded(std::string_view text) noexcept {
#if SLOPPY_CELL_SSSE3
    if (text.size() <= 16 && use_vectors) {
        return read_short_padded(text);
    }
#endif
    return through_core(text);
}

template <class Offset>
std::uint64_t read_cells(const char* data, std::int64_t size, const void* offsets,
                         std::size_t count, double* values) noexcept {
#if SLOPPY_CELL_SSSE3
    if (use_vectors) {
        return read_cells_vector<Offset>(data, size, offsets, count, values);
    }
#else
    static_cast<void>(size);
#endif
    return read_cells_through_core<Offset>(data, offsets, count, values);
}

template std::uint64_t read_cells<std::int32_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;
template std::uint64_t read_cells<std::int64_t>(const char*, std::int64_t, const void*, std::size_t,
                                                double*) noexcept;

}  // namespace sloppy
