// The scale factor that the letters k, m and b give a text, wherever they stand in it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sloppy {

// 1000.0 if the text holds k or K, else 1e6 if it holds m or M, else 1e9 if it holds b or B,
// else 1.0. One pass, stopping at the first k.
double scale_factor_of(std::string_view text) noexcept;

// The same over the code units of a UCS-2 or UCS-4 text; units of 0x80 and above are
// never letters.
double scale_factor_of(std::span<const std::uint16_t> text) noexcept;
double scale_factor_of(std::span<const std::uint32_t> text) noexcept;

}  // namespace sloppy
