/*
 * Makes one pass over the units, dropping commas and copying into `chars` the text that the value
 * needs, with digit counts and an integer kept beside it. Flags raised in the loop settle the
 * shape after it, except that a second point returns at once. The digit and zero limits are tested
 * before a byte is stored, which keeps the text within `capacity`.
 */
#include "digit_run.hpp"

#include "short_run.hpp"

namespace sloppy {

template <class Unit>
DigitRun gather_digit_run(const Unit* p, const Unit* const end) noexcept {
    DigitRun run;
    if (p == end) {
        return run;
    }

    bool seen_point = false;
    bool seen_digit = false;
    bool huge = false;
    bool tiny = false;
    std::size_t leading_fraction_zeros = 0;
    // Callers raise `significant` first, so the nineteenth digit is the last to enter `mantissa`:
    // nineteen digits always fit 64 bits, twenty may not.
    auto keep = [&run](std::uint32_t c) noexcept {
        run.chars[run.length++] = static_cast<char>(c);
        if (run.significant <= 19) {
            run.mantissa = run.mantissa * 10 + (c - '0');
        }
    };

    for (; p != end; ++p) {
        const std::uint32_t c = unit_value(*p);
        if (c == ',') {
            continue;
        }
        if (c == '.') {
            if (seen_point) {
                run.shape = DigitRun::Shape::Rejected;
                return run;
            }
            seen_point = true;
            if (!huge) {
                run.chars[run.length++] = '.';
            }
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        seen_digit = true;
        if (huge || tiny) {
            continue;  // the value is settled; only the shape of the rest still matters
        }
        // «0.05» leaves ".05" in `chars`, with `mantissa` 5, `significant` 1 and `fraction_digits`
        // 2.
        if (run.significant == 0 && c == '0') {
            // Zeros before the first significant digit: dropped in the whole part, kept for
            // their place after the point.
            if (seen_point) {
                if (++leading_fraction_zeros > DigitRun::max_leading_fraction_zeros) {
                    tiny = true;
                    continue;
                }
                run.chars[run.length++] = '0';
                ++run.fraction_digits;
            }
            continue;
        }
        if (!seen_point) {
            if (++run.significant > DigitRun::max_whole_digits) {
                huge = true;
                continue;
            }
            keep(c);
            continue;
        }
        // Reached only after the point, as a whole part stops at 310 digits. Cut zeros leave the
        // value unchanged and so don't set `truncated`.
        if (run.significant == DigitRun::max_significant) {
            run.truncated = run.truncated || c != '0';
            continue;
        }
        ++run.significant;
        ++run.fraction_digits;
        keep(c);
    }

    if (!seen_digit) {
        run.shape = DigitRun::Shape::Rejected;  // a point alone
    } else if (huge) {
        run.shape = DigitRun::Shape::Huge;
    } else if (tiny || run.significant == 0) {
        run.shape = DigitRun::Shape::Zero;
    } else {
        if (run.truncated) {
            // Counted in `length` alone: `significant` and `fraction_digits` still describe the
            // digits before it.
            run.chars[run.length++] = '1';  // stands for the non-zero digits cut off
        }
        run.shape = DigitRun::Shape::Digits;
    }
    return run;
}

// The template's body is visible only here, so another unit type needs its own line here and in
// the header.
template DigitRun gather_digit_run(const char*, const char*) noexcept;
template DigitRun gather_digit_run(const std::uint16_t*, const std::uint16_t*) noexcept;
template DigitRun gather_digit_run(const std::uint32_t*, const std::uint32_t*) noexcept;

}  // namespace sloppy
