// Conversion of one loosely written number ("$1,234.50", "2.5k") into a plain value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sloppy {

// What a text holds: `integer` is set for Integer, `real` for Integer, BigInteger and Real
// (for the first two the same whole value as a double); Surrogate and NoNumber leave both 0.
struct SloppyOutcome {
    enum class Kind : std::uint8_t {
        NoNumber,    // no usable number in the text
        Integer,     // a whole value below 2^63, exact in `integer`
        BigInteger,  // a whole value of 2^63 or more; `real` holds it exactly
        Real,        // a value with a fractional part, or +infinity, in `real`
        Surrogate,   // a wide text holding a surrogate code unit, which no str may encode
    };
    Kind kind = Kind::NoNumber;
    std::int64_t integer = 0;
    double real = 0.0;

    friend bool operator==(const SloppyOutcome&, const SloppyOutcome&) = default;
};

// Converts `text`: the first run of ASCII digits and points (commas skipped) read as a
// correctly rounded binary64, times 1e3, 1e6 or 1e9 when k, m or b (either case, k first)
// occurs anywhere in the text. `text` may hold any bytes, NUL included; every byte of 0x80
// or above counts as part of a non-ASCII character, so UTF-8 and Latin-1 read the same.
// Reads `text` only, allocates nothing, never fails.
SloppyOutcome convert_sloppy_text(std::string_view text) noexcept;

// The same conversion over the code units of a text kept as UCS-2 or UCS-4, as the
// interpreter keeps a str whose widest character needs them. Units of 0x80 and above are
// non-ASCII characters; a text holding any unit from 0xD800 to 0xDFFF gives `Surrogate`,
// whatever else it holds. Long texts are surveyed a vector block at a time, as bytes are.
SloppyOutcome convert_sloppy_text(std::span<const std::uint16_t> text) noexcept;
SloppyOutcome convert_sloppy_text(std::span<const std::uint32_t> text) noexcept;

}  // namespace sloppy
