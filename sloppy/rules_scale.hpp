// Scale factors under the reading rules: scale letters anywhere, as the rule-free reading
// finds them, or a scale letter or word right after the number.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "attributes.hpp"
#include "rules.hpp"
#include "scale_letters.hpp"
#include "survey.hpp"
#include "text_step.hpp"
#include "thresholds.hpp"

// Internal linkage, as in the one file that uses them: the compiler inlines what is called
// once.
namespace sloppy {
namespace {

// The factor of the strongest scale letter anywhere in the text, found as the rule-free
// conversion finds it: short byte texts by their own test, long texts by the chosen kernel.
template <class Unit>
double scale_anywhere(const Unit* begin, const Unit* end) noexcept {
    const auto n = static_cast<std::size_t>(end - begin);
    if constexpr (sizeof(Unit) == 1) {
        const auto* bytes = reinterpret_cast<const char*>(begin);
        if (n < long_text) {
            return scale_factor_of(std::string_view(bytes, n));
        }
        return scale_factor_of(chosen_kernel().bytes(bytes, n).letter);
    } else {
        if (n < long_text) {
            return scale_factor_of(survey_reference(begin, n).letter);
        }
        if constexpr (sizeof(Unit) == 2) {
            return scale_factor_of(chosen_kernel().ucs2(begin, n).letter);
        } else {
            return scale_factor_of(chosen_kernel().ucs4(begin, n).letter);
        }
    }
}

// Up to eight lower-case ASCII letters packed into one word, the first in the low byte: the
// letters of a word compared at once, the empty word 0.
constexpr std::uint64_t packed_letters(std::string_view letters) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(letters[i])} << (8 * i);
    }
    return word;
}

// How many letters `packed_letters` packed into `word`.
constexpr unsigned packed_size(std::uint64_t word) noexcept {
    return (64U - static_cast<unsigned>(std::countl_zero(word)) + 7U) / 8U;
}

struct ScaleWord {
    std::uint64_t rest;  // the letters after the first, lower case and packed
    double factor;
};

constexpr std::size_t longest_rest = 7;  // «housand»
constexpr ScaleWord k_words[] = {{0, 1e3}};
constexpr ScaleWord t_words[] = {{packed_letters("housand"), 1e3}};
constexpr ScaleWord m_words[] = {{packed_letters("illion"), 1e6},
                                 {packed_letters("io"), 1e6},
                                 {packed_letters("rd"), 1e9},
                                 {0, 1e6}};
constexpr ScaleWord b_words[] = {
    {packed_letters("illion"), 1e9}, {packed_letters("n"), 1e9}, {0, 1e9}};

// The factor of the word of `words` that is its first letter alone, or 0 where none is.
template <std::size_t N>
constexpr double alone_factor(const ScaleWord (&words)[N]) noexcept {
    for (const ScaleWord& word : words) {
        if (word.rest == 0) {
            return word.factor;
        }
    }
    return 0.0;
}

// The letters that stand first in the rests of `words`, one bit each from 'a'.
template <std::size_t N>
constexpr std::uint32_t second_letters(const ScaleWord (&words)[N]) noexcept {
    std::uint32_t letters = 0;
    for (const ScaleWord& word : words) {
        if (word.rest != 0) {
            letters |= 1U << ((word.rest & 0xFFU) - 'a');
        }
    }
    return letters;
}

// The scale words of each first letter: the words, the factor of the letter alone (0 where it
// is no word), and the letters that stand second in the others.
struct LetterWords {
    std::span<const ScaleWord> words;
    double alone = 0.0;
    std::uint32_t seconds = 0;
};

template <std::size_t N>
constexpr LetterWords letter_words_of(const ScaleWord (&words)[N]) noexcept {
    return {words, alone_factor(words), second_letters(words)};
}

constexpr LetterWords k_letter = letter_words_of(k_words);
constexpr LetterWords t_letter = letter_words_of(t_words);
constexpr LetterWords m_letter = letter_words_of(m_words);
constexpr LetterWords b_letter = letter_words_of(b_words);

// The words of each ASCII scale letter in either case, null for any other character.
constexpr auto scale_letter_table = [] {
    std::array<const LetterWords*, 128> table{};
    table['k'] = table['K'] = &k_letter;
    table['t'] = table['T'] = &t_letter;
    table['m'] = table['M'] = &m_letter;
    table['b'] = table['B'] = &b_letter;
    return table;
}();

// The words of the scale letter `c`, or null where `c` is none.
constexpr const LetterWords* scale_letter_words(std::uint32_t c) noexcept {
    return c < scale_letter_table.size() ? scale_letter_table[c] : nullptr;
}

// The ASCII letters at the start of a text, up to eight: how many, and all but an eighth
// packed in lower case.
struct LetterRun {
    std::uint64_t letters;
    std::size_t length;  // 8 for eight letters or more
};

template <class Unit>
SLOPPY_ALWAYS_INLINE LetterRun ascii_letters(const Unit* p, const Unit* end) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        // Eight bytes at once, zeros past the end: a byte is a letter when it is below 0x80
        // and, with bit 5 set, from 'a' to 'z'.
        const auto n = static_cast<std::size_t>(end - p);
        const auto byte = [p](std::size_t i) noexcept {
            return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        };
        std::uint64_t word = 0;
        if (n >= 8) {
            std::memcpy(&word, p, sizeof word);
        } else if (n >= 4) {
            // Two loads of four that overlap where n is below eight, each byte in its place.
            std::uint32_t head = 0;
            std::uint32_t tail = 0;
            std::memcpy(&head, p, sizeof head);
            std::memcpy(&tail, end - 4, sizeof tail);
            word = head | (std::uint64_t{tail} << (8 * (n - 4)));
        } else if (n != 0) {
            word = byte(0) | byte(n / 2) | byte(n - 1);
        }
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = ones * 0x80;
        const std::uint64_t lower = word | (ones * 0x20);
        const std::uint64_t low_bits = lower & ~highs;
        const std::uint64_t from_a = low_bits + ones * (0x80 - 'a');
        const std::uint64_t past_z = low_bits + ones * (0x80 - 'z' - 1);
        const std::uint64_t others = ~(from_a & ~past_z & ~word) & highs;
        if (others == 0) {
            return {0, 8};
        }
        const auto length = static_cast<std::size_t>(std::countr_zero(others)) / 8;
        return {lower & ((std::uint64_t{1} << (8 * length)) - 1), length};
    } else {
        LetterRun run{0, 0};
        for (; p != end && run.length < 8; ++p, ++run.length) {
            const std::uint32_t c = unit_value(*p) | 0x20U;
            if (c - 'a' >= 26) {
                break;
            }
            run.letters |= std::uint64_t{c} << (8 * run.length);
        }
        return run;
    }
}

template <class Unit>
struct SuffixScale {
    double factor;
    const Unit* end;  // past the scale word, or the run's end when there is none
};

// A scale letter or word right after the run or after one space, that no letter follows.
// The word's ASCII letters are read once, packed, and compared with each word of its first
// letter whole: a word matches exactly when it is all of them and no other letter follows.
template <class Text, class Unit>
SLOPPY_ALWAYS_INLINE SuffixScale<Unit> suffix_scale(const Unit* stop, const Unit* end) noexcept {
    const Unit* p = stop;
    if (p == end) {
        return {1.0, stop};
    }
    if (unit_value(*p) == ' ') {
        ++p;
    } else if (unit_value(*p) >= 0x80) {
        const Step<Unit> step = Text::next(p, end);
        if (!is_space(step.code_point)) {
            return {1.0, stop};  // no letter k, m, b or t
        }
        p = step.at;
    }
    if (p == end) {
        return {1.0, stop};
    }
    const LetterWords* const letter = scale_letter_words(unit_value(*p));
    if (letter == nullptr) {
        return {1.0, stop};
    }
    ++p;
    // Most words of these first letters are told apart by their second: «today», «kg».
    if (p != end) {
        if (const std::uint32_t c = (unit_value(*p) | 0x20U) - 'a';
            c < 26 && ((letter->seconds >> c) & 1U) == 0) {
            return {1.0, stop};
        }
    }
    const LetterRun rest = ascii_letters(p, end);
    if (rest.length > longest_rest) {
        return {1.0, stop};  // letters past the longest word
    }
    const Unit* const after = p + rest.length;
    if (after != end && unit_value(*after) >= 0x80 &&
        is_letter(Text::next(after, end).code_point)) {
        return {1.0, stop};
    }
    for (const ScaleWord& scale : letter->words) {
        if (scale.rest == rest.letters) {
            return {scale.factor, after};
        }
    }
    return {1.0, stop};
}

}  // namespace
}  // namespace sloppy
