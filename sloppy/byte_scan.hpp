// Finding the first byte of a small set in a text, a vector at a time where the CPU allows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The widest x86-64 vectors the scans may use: 2 for AVX2 (chosen at run time), 1 for
// SSE2 and SSSE3, 0 for plain C++ everywhere. A lower level builds the other paths for
// testing them on a machine that would not take them.
#ifndef SLOPPY_VECTOR_LEVEL
#define SLOPPY_VECTOR_LEVEL 2
#endif
#if !defined(__x86_64__) || !(defined(__GNUC__) || defined(__clang__))
#undef SLOPPY_VECTOR_LEVEL
#define SLOPPY_VECTOR_LEVEL 0
#endif

namespace sloppy {

// ASCII bytes no two of which share their low four bits, so that one table lookup and one
// comparison test a byte: `c` belongs when `(c | fold) == by_low_nibble[c & 15]`. A slot
// without a member holds 0x80, which no ASCII byte matches; bytes of 0x80 and above never
// belong.
struct ByteSet {
    std::array<std::uint8_t, 16> by_low_nibble;
    std::uint8_t fold;  // 0x20 makes each lower-case letter match its upper case too

    [[nodiscard]] constexpr bool contains(unsigned char c) const noexcept {
        return c < 0x80 && static_cast<std::uint8_t>(c | fold) == by_low_nibble[c & 15];
    }
};

// The set of `members`: ASCII bytes with distinct low nibbles, each unchanged by `fold`.
constexpr ByteSet make_byte_set(std::string_view members, std::uint8_t fold) noexcept {
    ByteSet set{{}, fold};
    set.by_low_nibble.fill(0x80);
    for (const char c : members) {
        set.by_low_nibble[static_cast<unsigned char>(c) & 15] = static_cast<std::uint8_t>(c);
    }
    return set;
}

// The index of the first byte of `text` at or after `from` (at most `text.size()`) that
// belongs to `set`, or `text.size()` when there is none. Reads only inside `text`.
std::size_t find_first_in(std::string_view text, std::size_t from, const ByteSet& set) noexcept;

}  // namespace sloppy
