// The number run under the reading rules: the point run of tumbol's own reading, and the
// mark run of a decimal comma or an automatic decimal mark, with the long-run gatherers.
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
    const Unit* stop = nullptr;   // past its last unit
    std::optional<double> number;
};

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
Run<Unit> point_run(const Unit* begin, const Unit* end) noexcept {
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
Run<Unit> mark_run(const Unit* begin, const Unit* end, Decimal decimal) noexcept {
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
            return groups_thousands(whole_digits, digits_after_mark, unit_value(*start) == '0');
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
