#include "decimal.hpp"

#include <charconv>
#include <limits>

namespace sloppy {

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
