#include "digit_run.hpp"

#include "byte_scan.hpp"

namespace sloppy {
namespace {

// Plain `char` may be signed; bytes of 0x80 and above are then negative, and still no digit.
template <class Unit>
constexpr bool is_digit(Unit c) noexcept {
    return c >= '0' && c <= '9';
}
template <class Unit>
constexpr bool starts_run(Unit c) noexcept {
    return is_digit(c) || c == '.';
}

// Texts with at least this many bytes before the run are searched a vector at a time.
constexpr std::ptrdiff_t long_text = 64;

}  // namespace

template <class Unit>
const Unit* find_run_start(const Unit* p, const Unit* const end) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        if (end - p >= long_text) {
            constexpr ByteSet run_start = make_byte_set(".0123456789", 0);
            const std::string_view text(p, static_cast<std::size_t>(end - p));
            return p + find_first_in(text, 0, run_start);
        }
    }
    while (p != end && !starts_run(*p)) {
        ++p;
    }
    return p;
}

template <class Unit>
ShortRun read_short_run(const Unit* p, const Unit* const end) noexcept {
    ShortRun run;
    std::size_t digits = 0;
    bool seen_point = false;
    for (; p != end; ++p) {
        const Unit c = *p;
        if (is_digit(c)) {
            if (++digits > ShortRun::max_digits) {
                run.status = ShortRun::Status::TooLong;
                return run;
            }
            run.mantissa = run.mantissa * 10 + static_cast<unsigned>(c - '0');
            run.fraction_digits += seen_point ? 1 : 0;
        } else if (c == '.') {
            if (seen_point) {
                run.status = ShortRun::Status::Rejected;
                return run;
            }
            seen_point = true;
        } else if (c != ',') {
            break;
        }
    }
    if (digits == 0) {
        run.status = ShortRun::Status::Rejected;  // a point alone
    }
    return run;
}

template <class Unit>
DigitRun gather_digit_run(const Unit* p, const Unit* const end) noexcept {
    DigitRun run;
    p = find_run_start(p, end);
    if (p == end) {
        return run;
    }

    bool seen_point = false;
    bool seen_digit = false;
    bool huge = false;
    bool tiny = false;
    std::size_t leading_fraction_zeros = 0;
    auto keep = [&run](Unit c) noexcept {
        run.chars[run.length++] = static_cast<char>(c);
        if (run.significant <= 19) {
            run.mantissa = run.mantissa * 10 + static_cast<unsigned>(c - '0');
        }
    };

    for (; p != end; ++p) {
        const Unit c = *p;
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
            run.chars[run.length++] = '1';  // stands for the non-zero digits cut off
        }
        run.shape = DigitRun::Shape::Digits;
    }
    return run;
}

template const char* find_run_start(const char*, const char*) noexcept;
template ShortRun read_short_run(const char*, const char*) noexcept;
template DigitRun gather_digit_run(const char*, const char*) noexcept;
template const std::uint16_t* find_run_start(const std::uint16_t*, const std::uint16_t*) noexcept;
template ShortRun read_short_run(const std::uint16_t*, const std::uint16_t*) noexcept;
template DigitRun gather_digit_run(const std::uint16_t*, const std::uint16_t*) noexcept;
template const std::uint32_t* find_run_start(const std::uint32_t*, const std::uint32_t*) noexcept;
template ShortRun read_short_run(const std::uint32_t*, const std::uint32_t*) noexcept;
template DigitRun gather_digit_run(const std::uint32_t*, const std::uint32_t*) noexcept;

}  // namespace sloppy
