// A small set of ASCII bytes that one table lookup and one comparison test, in scalar or vector
// code.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sloppy {

// ASCII bytes no two of which share their low four bits: `c` belongs when
// `(c | fold) == by_low_nibble[c & 15]`. A slot without a member holds 0x80, which no ASCII
// byte matches; bytes of 0x80 and above never belong. The vector kernels test a whole
// vector the same way, with a byte shuffle for the lookup: it gives 0 for a byte with its
// top bit set, and no byte ORed with `fold` equals 0 unless it is 0 itself, which maps to
// slot 0 (never 0).
struct ByteSet {
    std::array<std::uint8_t, 16> by_low_nibble;
    std::uint8_t fold;  // 0x20 makes each lower-case letter match its upper case too

    [[nodiscard]] constexpr bool contains(std::uint32_t c) const noexcept {
        return c < 0x80 && static_cast<std::uint8_t>(c | fold) == by_low_nibble[c & 15];
    }
};

// The set of `members`: ASCII bytes with distinct low nibbles, each unchanged by `fold`.
// With no members it is empty.
constexpr ByteSet make_byte_set(std::string_view members, std::uint8_t fold) noexcept {
    ByteSet set{{}, fold};
    set.by_low_nibble.fill(0x80);
    for (const char c : members) {
        set.by_low_nibble[static_cast<unsigned char>(c) & 15] = static_cast<std::uint8_t>(c);
    }
    return set;
}

}  // namespace sloppy
