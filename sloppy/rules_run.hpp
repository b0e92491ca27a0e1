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

// The digits and point of tumbol's run, as far as it is read.
struct PointTally {
    std::uint64_t mantissa = 0;  // may wrap past 19 digits, which go the long way
    std::size_t digits = 0;
    std::size_t whole_digits = 0;
    bool seen_point = false;
};

// A unit of a run: its code point, its digit value (-1 for none) and the unit after it.
template <class Unit>
struct RunUnit {
    std::uint32_t code_point;
    int value;
    const Unit* next;
};

// Reads tumbol's run from `p` (its first digit or point) through digits, points and commas,
// `unit_at(p)` telling each unit; `p` is left where the run ends. False for two points.
template <class Unit, class UnitAt>
SLOPPY_ALWAYS_INLINE bool tally_point_run(const Unit*& p, const Unit* const end, PointTally& tally,
                                          UnitAt unit_at) noexcept {
    while (p != end) {
        const RunUnit<Unit> unit = unit_at(p);
        if (unit.value >= 0) {
            tally.mantissa = tally.mantissa * 10 + static_cast<std::uint64_t>(unit.value);
            ++tally.digits;
        } else if (unit.code_point == '.') {
            if (tally.seen_point) {
                return false;
            }
            tally.seen_point = true;
            tally.whole_digits = tally.digits;
        } else if (unit.code_point != ',') {
            break;
        }
        p = unit.next;
    }
    return true;
}

// tumbol's run [start, stop) as `tally` holds it: its exponent where `exponent` allows one,
// else its value in one pass where that is exact, else `read_long()`.
template <class Unit, class ReadLong>
SLOPPY_ALWAYS_INLINE Run<Unit> point_run_of(const Unit* start, const Unit* stop,
                                            const Unit* const end, const PointTally& tally,
                                            bool exponent, ReadLong read_long) noexcept {
    Run<Unit> run;
    run.start = start;
    run.stop = stop;
    if (tally.digits == 0) {
        return run;  // a point alone
    }
    if (exponent) {
        read_exponent(run, end, '.');
        if (run.exponent) {
            return run;
        }
    }
    if (tally.digits <= ShortRun::max_digits) {
        run.number = exact_quotient(tally.mantissa,
                                    tally.seen_point ? tally.digits - tally.whole_digits : 0);
    }
    if (!run.number) {
        run.number = read_long();
    }
    return run;
}

// tumbol's run: from the first digit or point through digits, points and commas, read in
// one pass that also finds where it ends. The gatherer reads the long ones.
template <class Text, class Unit>
Run<Unit> point_run_any_digits(const Unit* begin, const Unit* end, bool exponent) noexcept;

template <class Text, class Unit>
Run<Unit> point_run(const Unit* begin, const Unit* end, bool any_digits, bool exponent) noexcept {
    if (any_digits) {
        return point_run_any_digits<Text>(begin, end, exponent);
    }
    const Unit* const start = find_first_of<digits_and_point>(begin, end);
    if (start == end) {
        return {};
    }
    PointTally tally;
    const Unit* p = start;
    const bool one_point = tally_point_run(p, end, tally, [](const Unit* at) {
        const std::uint32_t c = unit_value(*at);
        return RunUnit<Unit>{c, is_digit(c) ? static_cast<int>(c - '0') : -1, at + 1};
    });
    if (!one_point) {
        return {};
    }
    return point_run_of(start, p, end, tally, exponent,
                        [&] { return gather_point_run(start, end); });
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
                       !(exponent_here && exponent_at(p, end).stop != nullptr);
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

// tumbol's run with the digits of every script, one script a run: from the first digit or
// point through digits, points and commas.
template <class Text, class Unit>
Run<Unit> point_run_any_digits(const Unit* begin, const Unit* end, bool exponent) noexcept {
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
    PointTally tally;
    const Unit* p = start;
    const bool one_point = tally_point_run(p, end, tally, [&](const Unit* at) {
        const Step<Unit> step = step_at<Text>(at, end);
        const int value = script.value_of(step.code_point);
        if (value >= 0) {
            script.take(step.code_point, value);
        }
        return RunUnit<Unit>{step.code_point, value, step.at};
    });
    if (!one_point) {
        return {};
    }
    const Unit* const stop = p;
    // An exponent after ASCII digits only, as in the mark run.
    return point_run_of(start, stop, end, tally, exponent && script.zero == '0', [&] {
        return script.zero == '0' ? gather_point_run(start, end)
                                  : read_long_mark_run<Text, true>(start, stop, '.');
    });
}

}  // namespace
}  // namespace sloppy
