// A text of up to sixteen bytes gathered into two words from loads inside it only: its
// first and its last `half` bytes, overlapping when it is shorter than two halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "attributes.hpp"

namespace sloppy {

template <class Word>
SLOPPY_ALWAYS_INLINE Word load_word(const char* at) noexcept {
    Word word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

struct ShortLoad {
    std::uint64_t head;  // the first `half` bytes, and below eight bytes the last ones too
    std::uint64_t tail;  // the last eight bytes of a text of eight or more, else zero
    std::size_t half;    // 8, 4, or 16 where `head` holds the text's bytes in order
};

// The bytes of a text of `n` bytes, `n` at most sixteen. Below eight bytes the last four
// stand in the upper half of `head`; below four its bytes stand in order and the rest of
// `head` repeats some of them, which no test for the presence or the first lane of a byte
// minds. Zero bytes fill the rest: zero is neither a digit, a mark nor a letter.
SLOPPY_ALWAYS_INLINE ShortLoad load_short_text(const char* p, std::size_t n) noexcept {
    if (n >= 8) {
        return {load_word<std::uint64_t>(p), load_word<std::uint64_t>(p + n - 8), 8};
    }
    if (n >= 4) {
        return {
            load_word<std::uint32_t>(p) | std::uint64_t{load_word<std::uint32_t>(p + n - 4)} << 32,
            0, 4};
    }
    if (n == 0) {
        return {0, 0, 16};
    }
    const auto byte = [p](std::size_t i) noexcept {
        return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    return {byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16), 0, 16};
}

}  // namespace sloppy
