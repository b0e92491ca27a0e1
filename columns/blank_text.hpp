// Whether a cell's text is blank: empty or only whitespace, which errors="raise" counts as a
// missing value rather than as a text without a number.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace columns {

// The code points for which Python's str.isspace() is true.
constexpr bool is_whitespace(std::uint32_t c) noexcept {
    if (c < 0x80) {
        return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    }
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points, one a unit (Latin-1, UCS-2 or UCS-4).
template <class Unit>
constexpr bool is_blank(std::span<const Unit> units) noexcept {
    for (const Unit unit : units) {
        if (!is_whitespace(static_cast<std::uint32_t>(unit))) {
            return false;
        }
    }
    return true;
}

// UTF-8: a malformed sequence is not whitespace.
constexpr bool is_blank(std::string_view utf8) noexcept {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t c = lead;
        std::size_t length = 1;
        if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0FU;
        } else if (lead >= 0x80) {
            return false;  // no whitespace lies above U+FFFF, and a stray byte is none
        }
        if (utf8.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0U) != 0x80) {
                return false;
            }
            c = c << 6 | (next & 0x3FU);
        }
        if (!is_whitespace(c)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace columns
