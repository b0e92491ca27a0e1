// The exponent that may follow a run's number: found, capped and read with the run's digits,
// correctly rounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "attributes.hpp"
#include "decimal.hpp"
#include "digit_run.hpp"
#include "run_script.hpp"

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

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

// Whether an e or E stands at `p`: the one unit test that rules out nearly every exponent
// before it is looked for.
template <class Unit>
SLOPPY_ALWAYS_INLINE bool e_at(const Unit* p, const Unit* const end) noexcept {
    return p != end && (unit_value(*p) | 0x20U) == 'e';
}

// Whether an exponent stands right at `p`.
template <class Unit>
SLOPPY_ALWAYS_INLINE bool exponent_follows(const Unit* p, const Unit* const end) noexcept {
    return e_at(p, end) && exponent_at(p, end).stop != nullptr;
}

// Reads the exponent that starts at `run.stop` with an e or E, after `run`'s number, which
// ended at a digit or `decimal` (0 for none), when there is one.
template <class Unit>
SLOPPY_NOINLINE void read_exponent_at_e(Run<Unit>& run, const Unit* const end,
                                        std::uint32_t decimal) noexcept {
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

// Reads the exponent after `run`'s number, which ended at a digit or `decimal` (0 for none),
// when there is one.
template <class Unit>
SLOPPY_ALWAYS_INLINE void read_exponent(Run<Unit>& run, const Unit* const end,
                                        std::uint32_t decimal) noexcept {
    if (e_at(run.stop, end)) {
        read_exponent_at_e(run, end, decimal);
    }
}

}  // namespace
}  // namespace sloppy
