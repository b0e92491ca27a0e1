// The first run of digits and points in a text, gathered into a bounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sloppy {

// A run compressed to what its correctly rounded binary64 value depends on: leading zeros
// of the whole part dropped, at most `max_significant` significant digits kept and a single
// '1' standing for any non-zero digits cut after them. Halfway points between binary64
// values have at most 767 significant digits, so the cut never changes the rounding.
struct DigitRun {
    static constexpr std::size_t max_significant = 800;
    // A whole part longer than this is above the binary64 range.
    static constexpr std::size_t max_whole_digits = 310;
    // A run with more zeros than this after the point and before its first non-zero digit
    // is below half the smallest subnormal.
    static constexpr std::size_t max_leading_fraction_zeros = 400;
    static constexpr std::size_t capacity =
        max_whole_digits + 1 + max_leading_fraction_zeros + max_significant + 1;

    enum class Shape : std::uint8_t {
        Empty,     // no digit and no point
        Rejected,  // a point alone, or two or more points
        Zero,      // digits, all zero (or below half the smallest subnormal)
        Huge,      // a whole part above the binary64 range
        Digits,    // the text in `chars` (and, when short, in `mantissa`)
    };

    Shape shape = Shape::Empty;
    std::size_t length = 0;           // bytes used in `chars`
    std::uint64_t mantissa = 0;       // the digits as an integer, while `significant` <= 19
    std::size_t significant = 0;      // significant digits seen, from the first non-zero one
    std::size_t fraction_digits = 0;  // digits after the point (kept ones only)
    bool truncated = false;           // significant digits were cut
    char chars[capacity];
};

// Gathers the run that starts at `begin` (a digit or point), digits and points in order
// with commas skipped, up to the first other code unit or `end`. Units are `char` (UTF-8 or
// Latin-1 bytes), `std::uint16_t` or `std::uint32_t` (UCS-2, UCS-4); every unit of 0x80 or
// above is a non-ASCII character.
template <class Unit>
DigitRun gather_digit_run(const Unit* begin, const Unit* end) noexcept;

extern template DigitRun gather_digit_run(const char*, const char*) noexcept;
extern template DigitRun gather_digit_run(const std::uint16_t*, const std::uint16_t*) noexcept;
extern template DigitRun gather_digit_run(const std::uint32_t*, const std::uint32_t*) noexcept;

}  // namespace sloppy
