// The number run under the reading rules: the point run of tumbol's own reading, and the
// mark run of a decimal comma or an automatic decimal mark, with the long-run gatherers and
// the exponent that may follow either.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "attributes.hpp"
#include "decimal.hpp"
#include "decimal_mark.hpp"
#include "digit_run.hpp"
#include "rules.hpp"
#include "short_run.hpp"
#include "text_step.hpp"

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

using Decimal = ReadingRules::Decimal;

template <class Unit>
struct Run {
    const Unit* start = nullptr;  // its first unit; null when the text holds none
    const Unit* stop = nullptr;   // past its last unit, or past its exponent when it has one
    std::optional<double> number;
    bool exponent = false;  // an exponent was read
};

// A power of ten beyond this is settled for any text that memory holds, and the sums of it
// with digit counts stay far inside 64 bits.
constexpr std::int64_t exponent_cap = 1'000'000'000'000'000;

template <class Unit>
struct Exponent {
    const Unit* stop = nullptr;  // past its last digit; null when there is none
    std::int64_t power = 0;
};

// An exponent right at `p`: an e or E, an optional sign and at least one digit.
template <class Unit>
Exponent<Unit> exponent_at(const Unit* p, const Unit* const end) noexcept {
    Exponent<Unit> exponent;
    if (p == end || (unit_value(*p) | 0x20U) != 'e') {
        return exponent;
    }
    ++p;
    bool negative = false;
    if (p != end && (unit_value(*p) == '+' || unit_value(*p) == '-')) {
        negative = unit_value(*p) == '-';
        ++p;
    }
    if (!digit_at(p, end)) {
        return exponent;
    }
    std::int64_t power = 0;
    for (; digit_at(p, end); ++p) {
        power = std::min(power * 10 + (unit_value(*p) - '0'), exponent_cap);
    }
    exponent.stop = p;
    exponent.power = negative ? -power : power;
    return exponent;
}

// The run [start, stop) times 10^`power`, correctly rounded: its digits with `decimal` as
// the point (0 for none), every other unit skipped. Leading zeros and whole digits past
// those kept count in the power; a '1' stands for any non-zero digits cut off.
template <class Unit>
SLOPPY_NOINLINE double read_scientific(const Unit* start, const Unit* stop, std::uint32_t decimal,
                                       std::int64_t power) noexcept {
    char digits[DigitRun::max_significant + 1];
    std::size_t count = 0;
    bool in_fraction = false;
    bool cut_non_zero = false;
    for (const Unit* p = start; p != stop; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == decimal) {
            in_fraction = true;
        } else if (!is_digit(c)) {
            continue;
        } else if (count == 0 && c == '0') {
            power -= in_fraction ? 1 : 0;
        } else if (count < DigitRun::max_significant) {
            digits[count++] = static_cast<char>(c);
            power -= in_fraction ? 1 : 0;
        } else {
            power += in_fraction ? 0 : 1;
            cut_non_zero = cut_non_zero || c != '0';
        }
    }
    if (cut_non_zero) {
        digits[count++] = '1';
        --power;
    }
    return to_binary64(digits, count, power);
}

// Reads the exponent after `run`'s number, which ended at a digit or `decimal` (0 for none),
// when there is one.
template <class Unit>
void read_exponent(Run<Unit>& run, const Unit* const end, std::uint32_t decimal) noexcept {
    const std::uint32_t last = unit_value(run.stop[-1]);
    if (!is_digit(last) && last != decimal) {
        return;
    }
    const Exponent<Unit> exponent = exponent_at(run.stop, end);
    if (exponent.stop == nullptr) {
        return;
    }
    run.number = read_scientific(run.start, run.stop, decimal, exponent.power);
    run.stop = exponent.stop;
    run.exponent = true;
}

// A run that the one-pass reads below cannot round exactly, or of more than 19 digits,
// read by the gatherer from `start` as the rule-free conversion reads it.
template <class Unit>
SLOPPY_NOINLINE std::optional<double> gather_point_run(const Unit* start,
                                                       const Unit* end) noexcept {
    const DigitRun digits = gather_digit_run(start, end);
    if (digits.shape == DigitRun::Shape::Empty || digits.shape == DigitRun::Shape::Rejected) {
        return std::nullopt;
    }
    return to_binary64(digits);
}

// tumbol's run: from the first digit or point through digits, points and commas, read in
// one pass that also finds where it ends. The gatherer reads the long ones.
template <class Unit>
Run<Unit> point_run(const Unit* begin, const Unit* end, bool exponent) noexcept {
    Run<Unit> run;
    const Unit* const start = find_first_of<digits_and_point>(begin, end);
    if (start == end) {
        return run;
    }
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;
    bool seen_point = false;
    const Unit* p = start;
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');  // may wrap past 19 digits, which go the long way
            ++digits;
        } else if (c == '.') {
            if (seen_point) {
                return run;  // two points
            }
            seen_point = true;
            whole_digits = digits;
        } else if (c != ',') {
            break;
        }
    }
    run.start = start;
    run.stop = p;
    if (digits == 0) {
        return run;  // a point alone
    }
    if (exponent) {
        read_exponent(run, end, '.');
        if (run.exponent) {
            return run;
        }
    }
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, seen_point ? digits - whole_digits : 0);
    }
    if (!run.number) {
        run.number = gather_point_run(start, end);
    }
    return run;
}

// A run of more than 19 digits, or one whose value the short read cannot round exactly:
// its digits with `decimal` as the point are copied for the gatherer, compacted so that it
// reads the same value. Whole digits past the binary64 range and fraction digits past those
// that can decide the rounding are left out, a '1' standing for any non-zero ones among
// the latter.
template <class Unit>
SLOPPY_NOINLINE double read_long_mark_run(const Unit* start, const Unit* stop,
                                          std::uint32_t decimal) noexcept {
    constexpr std::size_t whole_cap = DigitRun::max_whole_digits + 1;
    constexpr std::size_t fraction_cap =
        DigitRun::max_leading_fraction_zeros + DigitRun::max_significant + 1;
    char chars[1 + whole_cap + 1 + fraction_cap + 1];
    std::size_t length = 0;
    std::size_t whole = 0;  // significant whole digits
    std::size_t fraction = 0;
    bool in_fraction = false;
    bool cut_non_zero = false;
    for (const Unit* p = start; p != stop; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == decimal) {
            chars[length++] = '.';
            in_fraction = true;
        } else if (!is_digit(c)) {
            continue;
        } else if (in_fraction) {
            if (fraction < fraction_cap) {
                chars[length++] = static_cast<char>(c);
                ++fraction;
            } else {
                cut_non_zero = cut_non_zero || c != '0';
            }
        } else if (whole == 0 && c == '0') {
            if (length == 0) {
                chars[length++] = '0';  // one leading zero keeps a digit before any point
            }
        } else if (whole++ < whole_cap) {
            chars[length++] = static_cast<char>(c);
        }
    }
    if (cut_non_zero) {
        chars[length++] = '1';
    }
    return to_binary64(gather_digit_run(static_cast<const char*>(chars), chars + length));
}

// The run for a comma or an automatic decimal mark: from the first digit, or a mark right
// before a digit and not right after a letter, through digits, marks right before a digit and,
// before the first mark, group spaces between digits that have exactly three digits after them.
template <class Text, class Unit>
Run<Unit> mark_run(const Unit* begin, const Unit* end, Decimal decimal, bool exponent) noexcept {
    Run<Unit> run;
    const Unit* start = begin;
    for (;; ++start) {
        start = find_digit_or_mark(start, end);
        if (start == end) {
            return run;
        }
        if (is_digit(unit_value(*start))) {
            break;
        }
        // «.5» starts with its point, but «Rs.300» with its digits.
        if (digit_at(start + 1, end) &&
            (start == begin || !is_letter(Text::previous(begin, start).code_point))) {
            break;
        }
    }

    std::size_t commas = 0;
    std::size_t points = 0;
    std::uint32_t last_mark = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;         // digits before the first mark
    std::size_t digits_after_mark = 0;    // digits after the last mark
    std::size_t digits_before_comma = 0;  // digits before the first comma
    std::uint64_t mantissa = 0;           // all digits, while there are at most 19
    const Unit* p = start;
    while (p != end) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            ++digits_after_mark;
            ++p;
        } else if (is_mark(c) && digit_at(p + 1, end)) {
            if (last_mark == 0) {
                whole_digits = digits;
            }
            if (c == ',' && commas == 0) {
                digits_before_comma = digits;
            }
            (c == ',' ? commas : points) += 1;
            last_mark = c;
            digits_after_mark = 0;
            ++p;
        } else if (last_mark == 0 && p != start && is_digit(unit_value(p[-1]))) {
            const Step<Unit> step = Text::next(p, end);
            if (!is_group_space(step.code_point) || !three_digits_at(step.at, end)) {
                break;
            }
            p = step.at;
        } else {
            break;
        }
    }
    run.start = start;
    run.stop = p;
    if (last_mark == 0) {
        whole_digits = digits;
    }

    const DecimalMark choice = decimal_mark(
        decimal, commas, points, [&]() noexcept { return last_mark == ','; },
        [&]() noexcept {
            // Before an exponent the one mark is the decimal mark: «1.234E+05».
            return groups_thousands(whole_digits, digits_after_mark, unit_value(*start) == '0') &&
                   !(exponent && exponent_at(p, end).stop != nullptr);
        });
    std::uint32_t mark = 0;
    std::size_t fraction_digits = 0;
    switch (choice) {
        case DecimalMark::Rejected:
            return run;
        case DecimalMark::Comma:
            mark = ',';
            fraction_digits = digits - digits_before_comma;
            break;
        case DecimalMark::Last:
            mark = last_mark;
            fraction_digits = digits_after_mark;
            break;
        case DecimalMark::None:
            break;
    }
    if (exponent) {
        read_exponent(run, end, mark);
        if (run.exponent) {
            return run;
        }
    }
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, fraction_digits);
    }
    if (!run.number) {
        run.number = read_long_mark_run(start, p, mark);
    }
    return run;
}

}  // namespace
}  // namespace sloppy
