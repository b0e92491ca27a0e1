// Reading the buffers a producer hands over, and writing the output's values and bitmap:
// unaligned loads, overflow-free bounds and validity bits.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "cell_value.hpp"
#include "sloppy/attributes.hpp"

namespace columns {

// Buffers need not be aligned for their type, so every element is read through memcpy, which
// compiles to a plain load.
template <class T>
SLOPPY_ALWAYS_INLINE T load(const void* buffer, std::int64_t index) noexcept {
    T value;
    std::memcpy(&value,
                static_cast<const char*>(buffer) + index * static_cast<std::int64_t>(sizeof(T)),
                sizeof(T));
    return value;
}

// Whether `count` bytes from `start` lie within the first `extent` bytes of a buffer. Every
// bound of a cell is checked through this, which cannot overflow for any int64 values, however
// close to the limits of their types the producer's offsets and sizes are.
constexpr bool fits(std::int64_t start, std::int64_t count, std::int64_t extent) noexcept {
    return start >= 0 && count >= 0 && start <= extent && count <= extent - start;
}

// The short-cell reader may load sixteen bytes from a cell's start.
constexpr std::int64_t padded_read = 16;

SLOPPY_ALWAYS_INLINE bool bit_at(const std::uint8_t* bits, std::int64_t index) noexcept {
    return ((bits[index >> 3] >> (index & 7)) & 1) != 0;
}

// Bits [start, start + count) of `bits` as the low bits of a word, count at most 64; reads only
// the bytes holding them.
inline std::uint64_t bits_from(const std::uint8_t* bits, std::int64_t start,
                               std::int64_t count) noexcept {
    const std::uint8_t* byte = bits + (start >> 3);
    const auto shift = static_cast<unsigned>(start & 7);
    std::uint64_t word = *byte >> shift;
    for (std::int64_t taken = 8 - shift; taken < count; taken += 8) {
        word |= std::uint64_t{*++byte} << taken;
    }
    return count == 64 ? word : word & ((std::uint64_t{1} << count) - 1);
}

// Sets bits [start, start + count) of `bits` where `word`'s low bits are set, count at most 64
// and `word` clear from bit `count` on; writes only the bytes holding them, so that a
// neighbouring range's bytes are left to whoever converts it.
inline void set_bits(std::uint8_t* bits, std::int64_t start, std::uint64_t word,
                     std::int64_t count) noexcept {
    std::uint8_t* byte = bits + (start >> 3);
    const auto shift = static_cast<unsigned>(start & 7);
    *byte = static_cast<std::uint8_t>(*byte | word << shift);
    word >>= 8 - shift;
    for (std::int64_t done = 8 - shift; done < count; done += 8) {
        ++byte;
        *byte = static_cast<std::uint8_t>(*byte | word);
        word >>= 8;
    }
}

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();

// Stores a cell's value in `slot`, NaN where it is missing, and sets bit `bit` of `validity`
// where it is present: the one writer of single cells for every kind of input.
SLOPPY_ALWAYS_INLINE void put_cell(double& slot, std::uint8_t* validity, std::int64_t bit,
                                   CellValue cell) noexcept {
    slot = cell.present ? cell.value : missing_value;
    validity[bit >> 3] = static_cast<std::uint8_t>(
        validity[bit >> 3] | static_cast<unsigned>(cell.present) << (bit & 7));
}

// Where the cells of one range go: `out` from its first cell on, and the bitmap from bit `bit`.
struct OutputRange {
    double* out;
    std::uint8_t* validity;
    std::int64_t bit;
    std::int64_t missing_cells = 0;

    SLOPPY_ALWAYS_INLINE void put(std::int64_t slot, CellValue cell) noexcept {
        put_cell(out[slot], validity, bit + slot, cell);
        missing_cells += cell.present ? 0 : 1;
    }

    // The same output from cell `slot` of this range on, its missing cells counted on.
    [[nodiscard]] OutputRange from(std::int64_t slot) const noexcept {
        return {out + slot, validity, bit + slot, missing_cells};
    }
};

}  // namespace columns
