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
#include <type_traits>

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

// The Arabic decimal separator, a decimal mark wherever it stands; and the group marks that
// only ever group: the Arabic thousands separator, the Arabic comma and the reversed comma.
constexpr std::uint32_t arabic_decimal = 0x66B;
constexpr bool is_wide_group_mark(std::uint32_t c) noexcept {
    return c == 0x66C || c == 0x60C || c == 0x2E41;
}

// The digits of a run: 0 to 9, or (`Any`) the decimal digits of every script, but all of the
// script of the run's first digit.
template <bool Any>
struct DigitScript {
    std::uint32_t zero = 0;  // the script's zero, 0 until the first digit (with `Any`)

    [[nodiscard]] SLOPPY_ALWAYS_INLINE int value_of(std::uint32_t c) const noexcept {
        if constexpr (!Any) {
            return c - '0' < 10 ? static_cast<int>(c - '0') : -1;
        } else {
            const int value = c - '0' < 10 ? static_cast<int>(c - '0')
                              : c >= 0x80  ? unicode_digit_value(c)
                                           : -1;
            return value >= 0 && (zero == 0 || c - static_cast<std::uint32_t>(value) == zero)
                       ? value
                       : -1;
        }
    }
    SLOPPY_ALWAYS_INLINE void take(std::uint32_t c, int value) noexcept {
        if constexpr (Any) {
            zero = c - static_cast<std::uint32_t>(value);
        }
    }
};

// The units beyond ASCII that may start a mark run: any, for the digits of every script; else
// that of the Arabic decimal separator, its first byte in UTF-8, none in Latin-1.
template <class Text, class Unit, bool Any>
inline constexpr std::uint32_t run_start_wide = Any                          ? every_wide
                                                : std::is_same_v<Text, Utf8> ? 0xD9
                                                : sizeof(Unit) == 1          ? no_wide
                                                                             : arabic_decimal;

template <class Text, class Unit, class Script>
bool script_digit_at(const Unit* p, const Unit* end, const Script& script) noexcept {
    return p != end && script.value_of(step_at<Text>(p, end).code_point) >= 0;
}

// Exactly three digits of the script at `p`, and no fourth.
template <class Text, class Unit, class Script>
bool three_script_digits_at(const Unit* p, const Unit* end, const Script& script) noexcept {
    for (int i = 0; i < 3; ++i) {
        if (p == end) {
            return false;
        }
        const Step<Unit> step = step_at<Text>(p, end);
        if (script.value_of(step.code_point) < 0) {
            return false;
        }
        p = step.at;
    }
    return !script_digit_at<Text>(p, end, script);
}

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
template <class Text, class Unit>
Run<Unit> point_run_any_digits(const Unit* begin, const Unit* end) noexcept;

template <class Text, class Unit>
Run<Unit> point_run(const Unit* begin, const Unit* end, bool any_digits) noexcept {
    if (any_digits) {
        return point_run_any_digits<Text>(begin, end);
    }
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
template <class Text, bool Any, class Unit>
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
    // Every digit between `start` and `stop` is of the run's script.
    const DigitScript<Any> script;
    for (const Unit* p = start; p != stop;) {
        const Step<Unit> step = step_at<Text>(p, stop);
        p = step.at;
        const int value = script.value_of(step.code_point);
        const auto c = static_cast<std::uint32_t>('0' + value);
        if (step.code_point == decimal) {
            chars[length++] = '.';
            in_fraction = true;
        } else if (value < 0) {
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
// before a digit and not right after a letter, a combining mark or a slash («Rs.300»,
// «B/.0.99»), through digits, marks right before a digit, group marks between digits and,
// before the first mark, group spaces between digits that have exactly three digits after
// them.
template <class Text, bool Any, class Unit>
Run<Unit> mark_run(const Unit* begin, const Unit* end, Decimal decimal) noexcept {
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
                return groups_thousands(whole_digits, digits_after_mark,
                                        script.value_of(step_at<Text>(start, end).code_point) == 0);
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
    if (digits <= ShortRun::max_digits) {
        run.number = exact_quotient(mantissa, fraction_digits);
    }
    if (!run.number) {
        run.number = read_long_mark_run<Text, Any>(start, p, mark);
    }
    return run;
}

// tumbol's run with the digits of every script, one script a run: from the first digit or
// point through digits, points and commas.
template <class Text, class Unit>
Run<Unit> point_run_any_digits(const Unit* begin, const Unit* end) noexcept {
    Run<Unit> run;
    DigitScript<true> script;
    const Unit* start = begin;
    for (;;) {
        start = find_first_of<digits_and_point, Unit, every_wide>(start, end);
        if (start == end) {
            return run;
        }
        const Step<Unit> first = step_at<Text>(start, end);
        if (first.code_point == '.' || script.value_of(first.code_point) >= 0) {
            break;
        }
        start = first.at;
    }
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;
    bool seen_point = false;
    const Unit* p = start;
    while (p != end) {
        const Step<Unit> step = step_at<Text>(p, end);
        const std::uint32_t c = step.code_point;
        if (const int value = script.value_of(c); value >= 0) {
            script.take(c, value);
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(value);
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
        p = step.at;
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
        run.number = script.zero == '0' ? gather_point_run(start, end)
                                        : read_long_mark_run<Text, true>(start, p, '.');
    }
    return run;
}

}  // namespace
}  // namespace sloppy
