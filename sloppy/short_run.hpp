// The usual digit run, found and read in one pass without gathering it into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "survey.hpp"

namespace sloppy {

// The first digit or point in [p, end), or `end`: for texts too short for a survey kernel.
template <class Unit>
const Unit* find_run_start(const Unit* p, const Unit* const end) noexcept {
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c) || c == '.') {
            break;
        }
    }
    return p;
}

// A run with at most `max_digits` digits: then its digits, leading zeros included, form an
// integer that 64 bits hold exactly.
struct ShortRun {
    static constexpr std::size_t max_digits = 19;

    enum class Status : std::uint8_t {
        Digits,    // `mantissa` / 10^`fraction_digits` is the run's value
        Rejected,  // a point alone, or two or more points
        TooLong,   // more digits than `max_digits`: gather the run instead
    };
    Status status = Status::Digits;
    std::uint64_t mantissa = 0;
    std::size_t fraction_digits = 0;
};

// Reads the run that starts at `p`, a digit or point before `end`. The digit count is
// checked once at the end: until then `mantissa` may wrap, which unsigned arithmetic
// defines and a run that long discards.
template <class Unit>
ShortRun read_short_run(const Unit* p, const Unit* const end) noexcept {
    ShortRun run;
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t whole_digits = 0;
    bool seen_point = false;
    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (is_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
        } else if (c == '.') {
            if (seen_point) {
                run.status = ShortRun::Status::Rejected;
                return run;
            }
            seen_point = true;
            whole_digits = digits;
        } else if (c != ',') {
            break;
        }
    }
    run.mantissa = mantissa;
    if (digits == 0) {
        run.status = ShortRun::Status::Rejected;  // a point alone
    } else if (digits > ShortRun::max_digits) {
        run.status = ShortRun::Status::TooLong;
    } else if (seen_point) {
        run.fraction_digits = digits - whole_digits;
    }
    return run;
}

}  // namespace sloppy
