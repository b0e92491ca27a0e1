#include "decimal.hpp"

#include <charconv>
#include <limits>

namespace sloppy {
namespace {

// Powers of ten that binary64 holds exactly.
constexpr double exact_powers_of_ten[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};
constexpr std::uint64_t max_exact_mantissa = std::uint64_t{1} << 53;

}  // namespace

std::optional<double> exact_quotient(std::uint64_t mantissa, std::size_t fraction_digits) noexcept {
    if (fraction_digits == 0) {
        return static_cast<double>(mantissa);  // one rounding, of an exact integer
    }
    if (mantissa <= max_exact_mantissa && fraction_digits <= 22) {
        return static_cast<double>(mantissa) / exact_powers_of_ten[fraction_digits];
    }
    return std::nullopt;
}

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
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(run.chars, run.chars + run.length, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // The value is left unset at either end of the range; a run with a whole part can
        // only overflow, one without can only round to zero.
        return run.chars[0] == '.' ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return value;
}

}  // namespace sloppy
