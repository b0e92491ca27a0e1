// tumbol's own run under the reading rules: from the first digit or point through digits,
// points and commas, of ASCII digits or (digits="any") those of one script.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attributes.hpp"
#include "long_run.hpp"
#include "run_exponent.hpp"
#include "run_script.hpp"
#include "short_run.hpp"
#include "text_step.hpp"

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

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
