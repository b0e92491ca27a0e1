// The run of a decimal comma or an automatic decimal mark: digits, marks and group spaces,
// the mark decided as a person reads it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attributes.hpp"
#include "decimal_mark.hpp"
#include "long_run.hpp"
#include "run_exponent.hpp"
#include "run_script.hpp"
#include "short_run.hpp"
#include "text_step.hpp"

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

// The run for a comma or an automatic decimal mark: from the first digit, or a mark right
// before a digit and not right after a letter, a combining mark or a slash («Rs.300»,
// «B/.0.99»), through digits, marks right before a digit, group marks between digits and,
// before the first mark, group spaces between digits that have exactly three digits after
// them.
template <class Text, bool Any, class Unit>
Run<Unit> mark_run(const Unit* begin, const Unit* end, Decimal decimal, bool exponent) noexcept {
    Run<Unit> run;
    DigitScript<Any> script;
    const Unit* start = begin;
    for (;;) {
        start = find_first_of<digits_and_marks, Unit, run_start_wide<Text, Unit, Any>>(start, end);
        if (start == end) {
            return run;
        }
        const Step<Unit> first = step_at<Text>(start, end);
        const std::uint32_t c = first.code_point;
        if (script.value_of(c) >= 0) {
            break;
        }
        if ((is_mark(c) || c == arabic_decimal) && script_digit_at<Text>(first.at, end, script)) {
            if (start == begin) {
                break;
            }
            const std::uint32_t before = step_before<Text>(begin, start).code_point;
            if (!is_letter(before) && !is_combining_mark(before) && before != '/') {
                break;
            }
        }
        start = first.at;
    }

    std::size_t commas = 0;
    std::size_t points = 0;
    std::size_t wide_decimals = 0;
    std::uint32_t last_mark = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;         // digits before the first mark
    std::size_t digits_after_mark = 0;    // digits after the last mark
    std::size_t digits_before_comma = 0;  // digits before the first comma
    std::size_t digits_before_wide = 0;   // digits before the first Arabic decimal separator
    std::uint64_t mantissa = 0;           // all digits, while there are at most 19
    bool after_digit = false;
    const Unit* p = start;
    while (p != end) {
        // ASCII digits first, one unit each: nearly every run is made of them.
        if (const std::uint32_t unit = unit_value(*p);
            unit - '0' < 10 && (!Any || script.zero == 0 || script.zero == '0')) {
            script.take(unit, static_cast<int>(unit - '0'));
            mantissa = mantissa * 10 + (unit - '0');
            ++digits;
            ++digits_after_mark;
            after_digit = true;
            ++p;
            continue;
        }
        const Step<Unit> step = step_at<Text>(p, end);
        const std::uint32_t c = step.code_point;
        if (const int value = script.value_of(c); value >= 0) {
            script.take(c, value);
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(value);
            ++digits;
            ++digits_after_mark;
            after_digit = true;
        } else if ((is_mark(c) || c == arabic_decimal) &&
                   script_digit_at<Text>(step.at, end, script)) {
            if (last_mark == 0) {
                whole_digits = digits;
            }
            if (c == arabic_decimal) {
                digits_before_wide = wide_decimals++ == 0 ? digits : digits_before_wide;
            } else if (c == ',') {
                digits_before_comma = commas++ == 0 ? digits : digits_before_comma;
            } else {
                ++points;
            }
            last_mark = c;
            digits_after_mark = 0;
            after_digit = false;
        } else if (after_digit && ((c >= 0x80 && is_wide_group_mark(c) &&
                                    script_digit_at<Text>(step.at, end, script)) ||
                                   (last_mark == 0 && is_group_space(c) &&
                                    three_script_digits_at<Text>(step.at, end, script)))) {
            after_digit = false;  // a group mark between digits, or a group space before three
        } else {
            break;
        }
        p = step.at;
    }
    run.start = start;
    run.stop = p;
    if (last_mark == 0) {
        whole_digits = digits;
    }

    // An exponent is read after a run of ASCII digits and marks only.
    const bool exponent_here = exponent && (!Any || script.zero == '0');
    // Which mark is the decimal mark, 0 for none, and the digits after it. The Arabic decimal
    // separator is one wherever it stands, as the comma is under a decimal comma.
    std::uint32_t mark = 0;
    std::size_t fraction_digits = 0;
    if (wide_decimals != 0) {
        if (wide_decimals + (decimal == Decimal::Comma ? commas : 0) > 1) {
            return run;  // two decimal marks
        }
        mark = arabic_decimal;  // the other marks group
        fraction_digits = digits - digits_before_wide;
    } else {
        const DecimalMark choice = decimal_mark(
            decimal, commas, points, [&]() noexcept { return last_mark == ','; },
            [&]() noexcept {
                // Before an exponent the one mark is the decimal mark: «1.234E+05».
                return groups_thousands(
                           whole_digits, digits_after_mark,
                           script.value_of(step_at<Text>(start, end).code_point) == 0) &&
                       !(exponent_here && exponent_follows(p, end));
            });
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
    }
    if (exponent_here && mark != arabic_decimal) {
        read_exponent(run, end, mark);
        if (run.exponent) {
            return run;
        }
    }
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, fraction_digits);
    }
    if (!run.number) {
        run.number = read_long_mark_run<Text, Any>(start, p, mark);
    }
    return run;
}

}  // namespace
}  // namespace sloppy
