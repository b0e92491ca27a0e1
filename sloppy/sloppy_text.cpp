#include "sloppy_text.hpp"

#include <cmath>
#include <optional>

#include "decimal.hpp"
#include "digit_run.hpp"
#include "scale_letters.hpp"
#include "short_run.hpp"

namespace sloppy {
namespace {

// The largest binary64 value below 2^63; anything above it does not fit in int64.
constexpr double largest_int64_double = 9223372036854774784.0;

double scale_of(const char* begin, const char* end) noexcept {
    return scale_factor_of(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}
template <class Unit>
double scale_of(const Unit* begin, const Unit* end) noexcept {
    return scale_factor_of(std::span<const Unit>(begin, end));
}

template <class Unit>
SloppyOutcome convert(const Unit* const begin, const Unit* const end) noexcept {
    using Kind = SloppyOutcome::Kind;
    const Unit* const start = find_run_start(begin, end);
    if (start == end) {
        return {};
    }
    // Most runs are short enough to read without gathering them; the rest take the long way.
    const ShortRun quick = read_short_run(start, end);
    if (quick.status == ShortRun::Status::Rejected) {
        return {};
    }
    std::optional<double> number;
    if (quick.status == ShortRun::Status::Digits) {
        number = exact_quotient(quick.mantissa, quick.fraction_digits);
    }
    if (!number) {
        const DigitRun run = gather_digit_run(start, end);  // starts at once, at `start`
        if (run.shape == DigitRun::Shape::Empty || run.shape == DigitRun::Shape::Rejected) {
            return {};
        }
        number = to_binary64(run);
    }
    // The letter scan is only worth its pass once there is a number to scale.
    const double value = *number * scale_of(begin, end);
    // The value is never negative or NaN. Up to the int64 ceiling the truncating conversion
    // is exact, and gives the value back exactly when the value is whole.
    if (value <= largest_int64_double) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            return {Kind::Integer, whole, value};
        }
        return {Kind::Real, 0, value};
    }
    // Above it every finite binary64 value is whole.
    if (std::isinf(value)) {
        return {Kind::Real, 0, value};
    }
    return {Kind::BigInteger, 0, value};
}

}  // namespace

SloppyOutcome convert_sloppy_text(std::string_view text) noexcept {
    return convert(text.data(), text.data() + text.size());
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint16_t> text) noexcept {
    return convert(text.data(), text.data() + text.size());
}

SloppyOutcome convert_sloppy_text(std::span<const std::uint32_t> text) noexcept {
    return convert(text.data(), text.data() + text.size());
}

}  // namespace sloppy
