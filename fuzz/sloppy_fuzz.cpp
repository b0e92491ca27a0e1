// libFuzzer target: convert_sloppy_text on arbitrary bytes, checked against an oracle that
// follows the conversion rules the plain way and leaves the decimal conversion to strtod.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sloppy/sloppy_text.hpp"
#include "sloppy/survey.hpp"

namespace {

using sloppy::SloppyOutcome;
using Kind = SloppyOutcome::Kind;

bool contains_either(std::string_view text, char lower, char upper) {
    for (const char c : text) {
        if (c == lower || c == upper) {
            return true;
        }
    }
    return false;
}

double oracle_scale(std::string_view text) {
    if (contains_either(text, 'k', 'K')) {
        return 1000.0;
    }
    if (contains_either(text, 'm', 'M')) {
        return 1000000.0;
    }
    if (contains_either(text, 'b', 'B')) {
        return 1000000000.0;
    }
    return 1.0;
}

// The first run of digits and points, commas dropped. Bytes of 0x80 and above belong to
// non-ASCII characters, none of which is a digit, a point or a comma.
std::string oracle_run(std::string_view text) {
    std::string run;
    bool started = false;
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || c == '.') {
            run.push_back(c);
            started = true;
        } else if (c == ',') {
            continue;
        } else if (started) {
            break;
        }
    }
    return run;
}

struct Expected {
    Kind kind;
    std::int64_t integer;
    double real;
};

Expected oracle(std::string_view text) {
    const std::string run = oracle_run(text);
    std::size_t points = 0;
    for (const char c : run) {
        points += c == '.' ? 1 : 0;
    }
    if (run.empty() || points > 1 || run == ".") {
        return {Kind::NoNumber, 0, 0.0};
    }
    // glibc's strtod rounds correctly at any length; the run holds no sign, exponent or
    // locale-dependent character, and the C locale is in force.
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(run.c_str(), &end);
    if (end != run.c_str() + run.size()) {
        std::fprintf(stderr, "oracle: strtod stopped early in \"%s\"\n", run.c_str());
        std::abort();
    }
    const double value = number * oracle_scale(text);
    const double fraction = value - std::trunc(value);
    if (fraction != 0.0 || std::isnan(fraction)) {
        return {Kind::Real, 0, value};
    }
    if (value >= 9223372036854775808.0) {  // 2^63
        return {Kind::BigInteger, 0, value};
    }
    return {Kind::Integer, static_cast<std::int64_t>(value), 0.0};
}

// Every kernel this CPU runs must survey a text exactly as the scalar reference does.
template <class Unit>
void check_kernels(const std::vector<Unit>& text) {
    const sloppy::Survey expected = sloppy::survey_reference(text.data(), text.size());
    for (const sloppy::SurveyKernel& kernel : sloppy::supported_kernels()) {
        sloppy::Survey got;
        if constexpr (sizeof(Unit) == 1) {
            got = kernel.bytes(text.data(), text.size());
        } else if constexpr (sizeof(Unit) == 2) {
            got = kernel.ucs2(text.data(), text.size());
        } else {
            got = kernel.ucs4(text.data(), text.size());
        }
        if (!(got == expected)) {
            std::fprintf(stderr, "kernel %s surveys %zu %zu-byte units unlike the reference\n",
                         kernel.name, text.size(), sizeof(Unit));
            std::abort();
        }
    }
}

[[noreturn]] void mismatch(std::string_view text, const SloppyOutcome& got,
                           const Expected& expected) {
    std::fprintf(stderr,
                 "mismatch on %zu bytes: got kind %d integer %lld real %.17g, "
                 "expected kind %d integer %lld real %.17g\n",
                 text.size(), static_cast<int>(got.kind), static_cast<long long>(got.integer),
                 got.real, static_cast<int>(expected.kind),
                 static_cast<long long>(expected.integer), expected.real);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view ends where the fuzzer's buffer ends, with no terminating NUL behind it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SloppyOutcome got = sloppy::convert_sloppy_text(text);
    const Expected expected = oracle(text);
    bool same = got.kind == expected.kind;
    if (same && expected.kind == Kind::Integer) {
        same = got.integer == expected.integer;
    } else if (same && expected.kind != Kind::NoNumber) {
        same = std::memcmp(&got.real, &expected.real, sizeof(double)) == 0;
    }
    if (!same) {
        mismatch(text, got, expected);
    }
    // The same text as wider code units: each byte of 0x80 or above becomes a non-ASCII unit
    // (some of them surrogate-free units above 0xFF), which must read exactly as it did.
    std::vector<std::uint16_t> narrow(size);
    std::vector<std::uint32_t> wide(size);
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = data[i];
        narrow[i] = static_cast<std::uint16_t>(byte < 0x80 ? byte : byte * 0x41u);
        wide[i] = byte < 0x80 ? byte : 0x10000u + byte * 0x101u;
    }
    if (!(sloppy::convert_sloppy_text(std::span<const std::uint16_t>(narrow)) == got) ||
        !(sloppy::convert_sloppy_text(std::span<const std::uint32_t>(wide)) == got)) {
        std::fprintf(stderr, "wide code units read differently from bytes\n");
        std::abort();
    }
    // The kernels on all three widths, and on wide texts where two bytes stand for the
    // surrogates at either end of their range and two more for their neighbours.
    check_kernels(std::vector<char>(text.begin(), text.end()));
    check_kernels(narrow);
    check_kernels(wide);
    const auto with_surrogates = [](unsigned byte, std::uint32_t otherwise) {
        switch (byte) {
            case 0xED:
                return std::uint32_t{0xD800};
            case 0xEE:
                return std::uint32_t{0xDFFF};
            case 0xEF:
                return std::uint32_t{0xD7FF};
            case 0xF0:
                return std::uint32_t{0xE000};
            default:
                return otherwise;
        }
    };
    bool surrogate = false;
    for (std::size_t i = 0; i < size; ++i) {
        narrow[i] = static_cast<std::uint16_t>(with_surrogates(data[i], narrow[i]));
        wide[i] = with_surrogates(data[i], wide[i]);
        surrogate = surrogate || data[i] == 0xED || data[i] == 0xEE;
    }
    check_kernels(narrow);
    check_kernels(wide);
    const SloppyOutcome expected_wide = surrogate ? SloppyOutcome{Kind::Surrogate, 0, 0.0} : got;
    if (!(sloppy::convert_sloppy_text(std::span<const std::uint16_t>(narrow)) == expected_wide) ||
        !(sloppy::convert_sloppy_text(std::span<const std::uint32_t>(wide)) == expected_wide)) {
        std::fprintf(stderr, "wide code units with surrogates read wrongly\n");
        std::abort();
    }
    return 0;
}
