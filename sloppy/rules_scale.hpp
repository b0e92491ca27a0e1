// Scale factors under the reading rules: scale letters anywhere, as the rule-free reading
// finds them, or a scale letter or word right after the number.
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

struct ScaleWord {
    std::string_view rest;  // the letters after the first, lower case
    double factor;
};

constexpr ScaleWord k_words[] = {{"", 1e3}};
constexpr ScaleWord t_words[] = {{"housand", 1e3}};
constexpr ScaleWord m_words[] = {{"illion", 1e6}, {"io", 1e6}, {"rd", 1e9}, {"", 1e6}};
constexpr ScaleWord b_words[] = {{"illion", 1e9}, {"n", 1e9}, {"", 1e9}};

template <class Unit>
struct SuffixScale {
    double factor;
    const Unit* end;  // past the scale word, or the run's end when there is none
};

// A scale letter or word right after the run or after one space, that no letter follows.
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
    std::span<const ScaleWord> words;
    switch (unit_value(*p) | 0x20U) {
        case 'k':
            words = k_words;
            break;
        case 't':
            words = t_words;
            break;
        case 'm':
            words = m_words;
            break;
        case 'b':
            words = b_words;
            break;
        default:
            return {1.0, stop};
    }
    ++p;
    for (const ScaleWord& scale : words) {
        if (static_cast<std::size_t>(end - p) < scale.rest.size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < scale.rest.size() && matches; ++i) {
            const std::uint32_t c = unit_value(p[i]);
            matches = c < 0x80 && (c | 0x20U) == static_cast<unsigned char>(scale.rest[i]);
        }
        const Unit* const after = p + scale.rest.size();
        if (matches && (after == end || !is_letter(Text::next(after, end).code_point))) {
            return {scale.factor, after};
        }
    }
    return {1.0, stop};
}

}  // namespace
}  // namespace sloppy
