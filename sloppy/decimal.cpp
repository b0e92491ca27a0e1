#include "decimal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace sloppy {
namespace {

// A non-negative integer of fixed capacity, little-endian in 32-bit limbs. The largest
// number the comparisons build has under 3,000 bits (5^1201 times a 54-bit midpoint, shifted
// by 126); an operation that would pass the capacity leaves the number as it was rather than
// write past the end.
class BigInt {
public:
    static constexpr std::size_t capacity = 160;  // 5,120 bits

    // Limbs past `size_` are never read, so they are neither cleared nor copied.
    BigInt() noexcept = default;
    BigInt(const BigInt& other) noexcept : size_(other.size_) {
        std::copy_n(other.limbs_, size_, limbs_);
    }
    BigInt& operator=(const BigInt& other) noexcept {
        if (this != &other) {
            size_ = other.size_;
            std::copy_n(other.limbs_, size_, limbs_);
        }
        return *this;
    }

    // The number in `count` little-endian 64-bit limbs, at most four.
    BigInt(const std::uint64_t* words, std::size_t count) noexcept {
        for (std::size_t i = 0; i < count && i < 4; ++i) {
            limbs_[2 * i] = static_cast<std::uint32_t>(words[i]);
            limbs_[2 * i + 1] = static_cast<std::uint32_t>(words[i] >> 32);
        }
        size_ = 2 * (count < 4 ? count : 4);
        trim();
    }

    explicit BigInt(std::uint64_t value) noexcept {
        limbs_[0] = static_cast<std::uint32_t>(value);
        limbs_[1] = static_cast<std::uint32_t>(value >> 32);
        size_ = limbs_[1] != 0 ? 2 : (limbs_[0] != 0 ? 1 : 0);
    }

    // *this = *this * factor + addend
    void multiply_add(std::uint32_t factor, std::uint32_t addend) noexcept {
        std::uint64_t carry = addend;
        for (std::size_t i = 0; i < size_; ++i) {
            const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
            limbs_[i] = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
        push(static_cast<std::uint32_t>(carry));
    }

    // *this = *this * factor, for a factor below 2^64
    void multiply(std::uint64_t factor) noexcept {
        const auto low = static_cast<std::uint32_t>(factor);
        const auto high = static_cast<std::uint32_t>(factor >> 32);
        if (high == 0) {
            multiply_add(low, 0);
            return;
        }
        BigInt upper = *this;
        multiply_add(low, 0);
        upper.multiply_add(high, 0);
        upper.shift_left(32);
        add(upper);
    }

    void multiply_by_power_of_five(std::size_t exponent) noexcept {
        constexpr std::uint32_t five_to_13 = 1220703125;
        for (; exponent >= 13; exponent -= 13) {
            multiply_add(five_to_13, 0);
        }
        std::uint32_t rest = 1;
        for (; exponent > 0; --exponent) {
            rest *= 5;
        }
        multiply_add(rest, 0);
    }

    void shift_left(std::size_t bits) noexcept {
        if (size_ == 0 || bits == 0) {
            return;
        }
        const std::size_t whole = bits / 32;
        const auto part = static_cast<unsigned>(bits % 32);
        const std::size_t grown = size_ + whole + 1;
        if (grown > capacity) {
            return;
        }
        limbs_[grown - 1] = 0;
        for (std::size_t i = size_; i-- > 0;) {
            const std::uint32_t limb = limbs_[i];
            if (part != 0) {
                limbs_[i + whole + 1] |= limb >> (32 - part);
            }
            limbs_[i + whole] = limb << part;
        }
        for (std::size_t i = 0; i < whole; ++i) {
            limbs_[i] = 0;
        }
        size_ = grown;
        trim();
    }

    [[nodiscard]] std::size_t bit_length() const noexcept {
        if (size_ == 0) {
            return 0;
        }
        return (size_ - 1) * 32 + static_cast<std::size_t>(std::bit_width(limbs_[size_ - 1]));
    }

    // The 64 bits from the most significant one down (zero-filled below a short number).
    [[nodiscard]] std::uint64_t top_bits() const noexcept {
        if (size_ == 0) {
            return 0;
        }
        const std::uint64_t high =
            std::uint64_t{limbs_[size_ - 1]} << 32 | (size_ >= 2 ? limbs_[size_ - 2] : 0U);
        const std::uint32_t low = size_ >= 3 ? limbs_[size_ - 3] : 0U;
        const auto shift = static_cast<unsigned>(std::countl_zero(limbs_[size_ - 1]));
        return shift == 0 ? high : high << shift | low >> (32 - shift);
    }

    friend int compare(const BigInt& a, const BigInt& b) noexcept {
        if (a.size_ != b.size_) {
            return a.size_ < b.size_ ? -1 : 1;
        }
        for (std::size_t i = a.size_; i-- > 0;) {
            if (a.limbs_[i] != b.limbs_[i]) {
                return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
            }
        }
        return 0;
    }

private:
    void push(std::uint32_t limb) noexcept {
        if (limb == 0) {
            return;
        }
        if (size_ == capacity) {
            return;
        }
        limbs_[size_++] = limb;
    }

    void add(const BigInt& other) noexcept {
        std::uint64_t carry = 0;
        const std::size_t longer = size_ > other.size_ ? size_ : other.size_;
        for (std::size_t i = 0; i < longer; ++i) {
            const std::uint64_t sum = std::uint64_t{i < size_ ? limbs_[i] : 0U} +
                                      (i < other.size_ ? other.limbs_[i] : 0U) + carry;
            limbs_[i] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
        size_ = longer;
        push(static_cast<std::uint32_t>(carry));
    }

    void trim() noexcept {
        while (size_ > 0 && limbs_[size_ - 1] == 0) {
            --size_;
        }
    }

    std::uint32_t limbs_[capacity];
    std::size_t size_ = 0;
};

// A run's value as `digits` * 10^`exponent`, trailing zeros moved into the exponent.
struct Decimal {
    BigInt digits;
    std::ptrdiff_t exponent = 0;
    std::ptrdiff_t magnitude = 0;  // the value lies in [10^(magnitude - 1), 10^magnitude)
};

// Appends decimal digits to a big integer nine at a time, one multiply-add per nine.
class DigitAppender {
public:
    explicit DigitAppender(BigInt& digits) noexcept : digits_(digits) {}

    void append(unsigned digit) noexcept {
        chunk_ = chunk_ * 10 + digit;
        chunk_scale_ *= 10;
        if (chunk_scale_ == 1000000000) {
            flush();
        }
    }

    // Appends what is still held; the appender may go on after it.
    void flush() noexcept {
        if (chunk_scale_ != 1) {
            digits_.multiply_add(chunk_scale_, chunk_);
            chunk_ = 0;
            chunk_scale_ = 1;
        }
    }

private:
    BigInt& digits_;
    std::uint32_t chunk_ = 0;
    std::uint32_t chunk_scale_ = 1;
};

Decimal decimal_of(const DigitRun& run) noexcept {
    const char* const begin = run.chars;
    const char* const end = run.chars + run.length;
    const char* point = end;
    const char* last = begin;  // past the last non-zero digit
    for (const char* p = begin; p != end; ++p) {
        if (*p == '.') {
            point = p;
        } else if (*p != '0') {
            last = p + 1;
        }
    }
    Decimal decimal;
    decimal.exponent = last <= point ? point - last : -(last - point - 1);

    std::size_t digit_count = 0;
    DigitAppender appender(decimal.digits);
    for (const char* p = begin; p != last; ++p) {
        if (*p == '.' || (digit_count == 0 && *p == '0')) {
            continue;
        }
        ++digit_count;
        appender.append(static_cast<unsigned>(*p - '0'));
    }
    appender.flush();
    decimal.magnitude = static_cast<std::ptrdiff_t>(digit_count) + decimal.exponent;
    return decimal;
}

// Compares digits * 10^exponent with the midpoint between `candidate` (finite, not negative)
// and the next binary64 value up. `scaled` is digits * 5^exponent for a non-negative exponent
// and 5^-exponent otherwise.
int compare_with_midpoint(const Decimal& decimal, const BigInt& scaled, double candidate) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(candidate);
    const auto biased = static_cast<std::ptrdiff_t>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // candidate = m * 2^q, the midpoint (2m + 1) * 2^(q - 1)
    const std::uint64_t m = biased == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const std::ptrdiff_t q = biased == 0 ? -1074 : biased - 1075;

    // digits * 5^e * 2^e against (2m + 1) * 2^(q - 1), with the power of five on the side
    // where it is whole and the powers of two gathered on one side.
    BigInt left = decimal.exponent >= 0 ? scaled : decimal.digits;
    BigInt right = decimal.exponent >= 0 ? BigInt(2 * m + 1) : scaled;
    if (decimal.exponent < 0) {
        right.multiply(2 * m + 1);
    }
    const std::ptrdiff_t twos = decimal.exponent - (q - 1);
    if (twos >= 0) {
        left.shift_left(static_cast<std::size_t>(twos));
    } else {
        right.shift_left(static_cast<std::size_t>(-twos));
    }
    return compare(left, right);
}

// The binary64 value nearest digits * 10^exponent, ties to even: a close estimate from the
// leading bits, then exact comparisons with the midpoints around it.
double round_decimal(const Decimal& decimal) noexcept {
    constexpr double largest = std::numeric_limits<double>::max();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // At least 10^310 is above the binary64 range, below 10^-325 under half the smallest
    // subnormal.
    if (decimal.magnitude > 310) {
        return infinity;
    }
    if (decimal.magnitude < -324) {
        return 0.0;
    }
    const std::ptrdiff_t exponent = decimal.exponent;
    const BigInt& digits = decimal.digits;
    if (digits.bit_length() == 0) {
        return 0.0;
    }
    if (digits.bit_length() <= 53 && exponent >= -22 && exponent <= 22) {
        // Both operands exact, so the one rounding of the product or quotient is the right one.
        const auto whole = static_cast<double>(digits.top_bits() >> (64 - digits.bit_length()));
        const double power = exact_powers_of_ten[exponent >= 0 ? exponent : -exponent];
        return exponent >= 0 ? whole * power : whole / power;
    }

    BigInt scaled = exponent >= 0 ? digits : BigInt(1);
    scaled.multiply_by_power_of_five(
        static_cast<std::size_t>(exponent >= 0 ? exponent : -exponent));

    // Within a few units in the last place: each 64-bit lead is cut, not rounded, and each
    // conversion and the division round once.
    double estimate = 0.0;
    const auto lead = [](const BigInt& number) noexcept {
        return static_cast<double>(number.top_bits());
    };
    const auto length = [](const BigInt& number) noexcept {
        return static_cast<std::ptrdiff_t>(number.bit_length());
    };
    if (exponent >= 0) {
        estimate = std::ldexp(lead(scaled), static_cast<int>(length(scaled) - 64 + exponent));
    } else {
        estimate = std::ldexp(lead(digits) / lead(scaled),
                              static_cast<int>(length(digits) - length(scaled) + exponent));
    }
    if (estimate > largest) {
        estimate = largest;
    }

    const auto up = [](double value) noexcept {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) + 1);
    };
    const auto down = [](double value) noexcept {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) - 1);
    };
    const auto even = [](double a, double b) noexcept {
        return (std::bit_cast<std::uint64_t>(a) & 1) == 0 ? a : b;
    };
    // Invariant after the first loop: the value is at most the midpoint above `estimate`.
    int above = compare_with_midpoint(decimal, scaled, estimate);
    while (above > 0) {
        if (estimate == largest) {
            return infinity;
        }
        estimate = up(estimate);
        above = compare_with_midpoint(decimal, scaled, estimate);
    }
    while (estimate > 0.0) {
        const double lower = down(estimate);
        const int below = compare_with_midpoint(decimal, scaled, lower);
        if (below > 0) {
            break;
        }
        if (below == 0) {
            return even(lower, estimate);
        }
        estimate = lower;
        above = below;
    }
    if (above == 0) {
        return even(estimate, up(estimate));  // up(largest) is infinity, which is even
    }
    return estimate;
}

}  // namespace

double to_binary64(const DigitRun& run) noexcept {
    switch (run.shape) {
        case DigitRun::Shape::Zero:
            return 0.0;
        case DigitRun::Shape::Huge:
            return std::numeric_limits<double>::infinity();
        default:
            break;
    }
    if (run.significant <= 19 && !run.truncated) {
        if (const auto value = exact_quotient(run.mantissa, run.fraction_digits)) {
            return *value;
        }
    }
    return round_decimal(decimal_of(run));
}

double scaled_integer_to_binary64(const std::uint64_t* limbs, std::size_t count,
                                  std::int64_t exponent) noexcept {
    while (count > 0 && limbs[count - 1] == 0) {
        --count;
    }
    if (count == 0) {
        return 0.0;
    }
    if (count == 1 && limbs[0] <= std::uint64_t{1} << 53 && exponent >= -22 && exponent <= 22) {
        // Both operands exact, so the one rounding of the product or quotient is the right one.
        const auto whole = static_cast<double>(limbs[0]);
        const double power = exact_powers_of_ten[exponent >= 0 ? exponent : -exponent];
        return exponent >= 0 ? whole * power : whole / power;
    }
    Decimal decimal;
    decimal.digits = BigInt(limbs, count);
    decimal.exponent = static_cast<std::ptrdiff_t>(exponent);
    // The digit count is floor((bits - 1) * log10(2)) + 1, or one more when the number reaches
    // the next power of ten; 30103 / 100000 gives that floor exactly for every width here.
    const std::size_t bits = decimal.digits.bit_length();
    auto digit_count = static_cast<std::ptrdiff_t>((bits - 1) * 30103 / 100000 + 1);
    BigInt power(1);
    power.multiply_by_power_of_five(static_cast<std::size_t>(digit_count));
    power.shift_left(static_cast<std::size_t>(digit_count));
    if (compare(decimal.digits, power) >= 0) {
        ++digit_count;
    }
    decimal.magnitude = digit_count + decimal.exponent;
    return round_decimal(decimal);
}

double to_binary64(const char* digits, std::size_t count, std::int64_t exponent) noexcept {
    while (count > 0 && digits[count - 1] == '0') {
        --count;  // trailing zeros go into the exponent
        ++exponent;
    }
    if (count == 0) {
        return 0.0;
    }
    // Settled by the magnitude alone, before the exponent is narrowed.
    const auto magnitude = static_cast<std::int64_t>(count) + exponent;
    if (magnitude > 310) {
        return std::numeric_limits<double>::infinity();
    }
    if (magnitude < -324) {
        return 0.0;
    }
    Decimal decimal;
    DigitAppender appender(decimal.digits);
    for (std::size_t i = 0; i < count; ++i) {
        appender.append(static_cast<unsigned>(digits[i] - '0'));
    }
    appender.flush();
    decimal.exponent = static_cast<std::ptrdiff_t>(exponent);
    decimal.magnitude = static_cast<std::ptrdiff_t>(magnitude);
    return round_decimal(decimal);
}

}  // namespace sloppy
