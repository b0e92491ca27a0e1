// What a number run under the reading rules is made of: the digits of one script, the marks
// beyond ASCII, and the run found.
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

}  // namespace
}  // namespace sloppy
