#include "sloppy_text.hpp"

#include <cmath>

#include "decimal.hpp"
#include "digit_run.hpp"
#include "scale_letters.hpp"

namespace sloppy {
namespace {

// The largest binary64 value below 2^63; anything above it does not fit in int64.
constexpr double largest_int64_double = 9223372036854774784.0;

}  // namespace

SloppyOutcome convert_sloppy_text(std::string_view text) noexcept {
    using Kind = SloppyOutcome::Kind;
    const DigitRun run = gather_digit_run(text);
    if (run.shape == DigitRun::Shape::Empty || run.shape == DigitRun::Shape::Rejected) {
        return {};
    }
    // The letter scan is only worth its pass once there is a number to scale.
    const double value = to_binary64(run) * scale_factor_of(text);
    const double fraction = value - std::trunc(value);
    if (fraction != 0.0 || std::isnan(fraction)) {
        return {Kind::Real, 0, value};
    }
    if (value > largest_int64_double) {
        return {Kind::BigInteger, 0, value};
    }
    return {Kind::Integer, static_cast<std::int64_t>(value), value};
}

}  // namespace sloppy
