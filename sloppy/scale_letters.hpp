// The scale factor that the letters k, m and b give a text, wherever they stand in it.
#pragma once

#include <string_view>

#include "survey.hpp"

namespace sloppy {

// 1000.0 if the text holds k or K, else 1e6 if it holds m or M, else 1e9 if it holds b or B,
// else 1.0, for a text shorter than `long_text` (longer ones are surveyed by a kernel).
double scale_factor_of(std::string_view text) noexcept;

// The factor of the strongest letter a survey found.
constexpr double scale_factor_of(Letter letter) noexcept {
    switch (letter) {
        case Letter::K:
            return 1000.0;
        case Letter::M:
            return 1000000.0;
        case Letter::B:
            return 1000000000.0;
        case Letter::None:
            break;
    }
    return 1.0;
}

}  // namespace sloppy
