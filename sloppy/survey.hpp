// One pass over a text that finds where its digit run starts, its strongest scale letter and any
// surrogate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "byte_set.hpp"

namespace sloppy {

// The scale letters, weakest first, so that the strongest seen is the largest.
enum class Letter : std::uint8_t { None, B, M, K };

// What a survey finds in a text of `n` code units.
struct Survey {
    std::size_t run_start = 0;     // the first digit or point, or `n`
    Letter letter = Letter::None;  // the strongest of k, m and b (either case) anywhere
    bool surrogate = false;        // a unit from 0xD800 to 0xDFFF; then `run_start` is `n`
                                   // and `letter` None

    friend bool operator==(const Survey&, const Survey&) = default;
};

// Code units are `char` (UTF-8 or Latin-1 bytes), or `std::uint16_t` and `std::uint32_t`
// (UCS-2 and UCS-4). Every unit of 0x80 or above is a non-ASCII character.
template <class Unit>
constexpr std::uint32_t unit_value(Unit c) noexcept {
    return static_cast<std::make_unsigned_t<Unit>>(c);
}

constexpr bool is_digit(std::uint32_t c) noexcept { return c - '0' < 10; }
constexpr bool is_surrogate(std::uint32_t c) noexcept { return c - 0xD800U < 0x800U; }

// Setting it folds k, m and b onto their lower case, and no other byte onto them.
inline constexpr std::uint8_t case_bit = 0x20;
inline constexpr ByteSet run_start_set = make_byte_set(".0123456789", 0);

// The letters still able to raise `seen`: all three at first, none once k is seen.
constexpr ByteSet stronger_letters(Letter seen) noexcept {
    switch (seen) {
        case Letter::None:
            return make_byte_set("kmb", case_bit);
        case Letter::B:
            return make_byte_set("km", case_bit);
        case Letter::M:
            return make_byte_set("k", case_bit);
        case Letter::K:
            break;
    }
    return make_byte_set("", case_bit);
}

constexpr Letter letter_of(std::uint32_t c) noexcept {
    switch (c | case_bit) {
        case 'k':
            return Letter::K;
        case 'm':
            return Letter::M;
        case 'b':
            return Letter::B;
        default:
            return Letter::None;
    }
}

// The reference every kernel must agree with: surveys units [from, to) of `p` into
// `survey`, whose `run_start` is the text's size until a run start is seen. False at the
// first surrogate.
template <class Unit>
constexpr bool survey_units(const Unit* p, std::size_t from, std::size_t to,
                            Survey& survey) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t c = unit_value(p[i]);
        if (c >= 0x80) {
            if (is_surrogate(c)) {
                return false;
            }
            continue;
        }
        if (i < survey.run_start && (is_digit(c) || c == '.')) {
            survey.run_start = i;
        }
        const Letter letter = letter_of(c);
        if (letter > survey.letter) {
            survey.letter = letter;
        }
    }
    return true;
}

// The survey of a whole text by the reference, the outcome every kernel gives.
template <class Unit>
constexpr Survey survey_reference(const Unit* p, std::size_t n) noexcept {
    Survey survey{n, Letter::None, false};
    if (!survey_units(p, 0, n, survey)) {
        return {n, Letter::None, true};
    }
    return survey;
}

// One implementation of the survey for each code-unit width.
struct SurveyKernel {
    const char* name;
    Survey (*bytes)(const char* p, std::size_t n) noexcept;
    Survey (*ucs2)(const std::uint16_t* p, std::size_t n) noexcept;
    Survey (*ucs4)(const std::uint32_t* p, std::size_t n) noexcept;
};

// The kernels this build holds and this CPU runs, the scalar reference first and the one
// the conversion uses last.
std::span<const SurveyKernel> supported_kernels() noexcept;

// The kernel the conversion uses: the widest this CPU runs, chosen on first use.
const SurveyKernel& chosen_kernel() noexcept;

}  // namespace sloppy
