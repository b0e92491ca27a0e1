// The core's short-text vector paths, whichever this build holds (SSE2, NEON or none), against
// plain loops: the letter screen, the screen for the first digit or mark (and wide byte), the
// sign screens of bytes and UCS-2 units, and the one-vector survey and narrowing of texts of up
// to sixteen units, which must convert as the same text does behind a filler long enough for
// the survey kernel. Texts are placements of each unit of interest at every position of every
// length around the vector sizes, and random texts of a fixed count and seed; each lies
// against a guard page. Exits non-zero at the first disagreement.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guarded.hpp"
// The screens live in headers with internal linkage, each meant for one file of the core; this
// test uses a few of their functions and none of the rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "sloppy/rules_sign.hpp"
#include "sloppy/text_step.hpp"
#pragma GCC diagnostic pop
#include "sloppy/scale_letters.hpp"
#include "sloppy/sloppy_text.hpp"

namespace {

int failures = 0;

guarded::Arena arena(4096);

void fail(const char* what, std::span<const std::uint16_t> units, const std::string& detail) {
    if (++failures > 20) {
        return;
    }
    std::printf("FAIL %s, %zu units:", what, units.size());
    for (const std::uint16_t unit : units) {
        std::printf(" %X", unit);
    }
    std::printf(": %s\n", detail.c_str());
}

double reference_scale(std::string_view text) {
    double factor = 1.0;
    for (const char c : text) {
        switch (c | 0x20) {
            case 'k':
                return 1000.0;
            case 'm':
                factor = 1e6;
                break;
            case 'b':
                factor = factor == 1.0 ? 1e9 : factor;
                break;
            default:
                break;
        }
    }
    return factor;
}

// The first digit, point, comma (with `commas`) or byte beyond ASCII that `wide` names: none
// (sloppy::no_wide), all (sloppy::every_wide) or one byte value.
std::size_t reference_first(std::string_view text, bool commas,
                            std::uint32_t wide = sloppy::no_wide) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= '0' && c <= '9') || c == '.' || (commas && c == ',') ||
            (wide == sloppy::every_wide && byte >= 0x80) ||
            (wide != sloppy::no_wide && wide != sloppy::every_wide && byte == wide)) {
            return i;
        }
    }
    return text.size();
}

bool reference_sign(std::span<const std::uint16_t> units, bool utf8, bool wide, bool opening) {
    for (const std::uint16_t c : units) {
        if (c == '-' || (opening && c == '(') || (utf8 && c == 0x88) || (wide && c == 0x2212)) {
            return true;
        }
    }
    return false;
}

bool same(const sloppy::SloppyOutcome& a, const sloppy::SloppyOutcome& b) {
    return a.kind == b.kind && std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
}

std::string outcome_text(const sloppy::SloppyOutcome& outcome) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "kind %d value %.17g", static_cast<int>(outcome.kind),
                  outcome.real);
    return buffer;
}

// The filler before a short text that sends it down the survey kernel's path instead.
constexpr std::size_t filler = 64;

// Every screen on `units` (as bytes where each fits one), against either guard page.
void check(std::span<const std::uint16_t> units) {
    std::string bytes;
    bool narrow = true;
    for (const std::uint16_t unit : units) {
        narrow = narrow && unit < 0x100;
        bytes.push_back(static_cast<char>(unit));
    }
    for (int side = 0; side < 2; ++side) {
        const auto place_units = [&] {
            return side == 0 ? arena.at_end(units) : arena.at_start(units);
        };
        if (narrow) {
            const std::span<const char> source(bytes.data(), bytes.size());
            const std::span<const char> placed =
                side == 0 ? arena.at_end(source) : arena.at_start(source);
            const std::string_view text(placed.data(), placed.size());
            const char* const end = text.data() + text.size();
            if (sloppy::scale_factor_of(text) != reference_scale(bytes)) {
                fail("letter screen", units, "");
            }
            const std::size_t marks = static_cast<std::size_t>(
                sloppy::find_first_of<sloppy::digits_and_marks>(text.data(), end) - text.data());
            const std::size_t points = static_cast<std::size_t>(
                sloppy::find_first_of<sloppy::digits_and_point>(text.data(), end) - text.data());
            if (marks != reference_first(bytes, true) || points != reference_first(bytes, false)) {
                fail("mark screen", units,
                     "at " + std::to_string(marks) + " and " + std::to_string(points));
            }
            // With the bytes of wide characters: all of them, or the one that may open a run.
            const std::size_t any_wide = static_cast<std::size_t>(
                sloppy::find_first_of<sloppy::digits_and_point, char, sloppy::every_wide>(
                    text.data(), end) -
                text.data());
            const std::size_t one_wide = static_cast<std::size_t>(
                sloppy::find_first_of<sloppy::digits_and_marks, char, 0xCB>(text.data(), end) -
                text.data());
            if (any_wide != reference_first(bytes, false, sloppy::every_wide) ||
                one_wide != reference_first(bytes, true, 0xCB)) {
                fail("mark screen with wide bytes", units,
                     "at " + std::to_string(any_wide) + " and " + std::to_string(one_wide));
            }
            for (const bool utf8 : {false, true}) {
                for (const bool opening : {false, true}) {
                    if (sloppy::may_hold_sign(text.data(), end, utf8, opening) !=
                        reference_sign(units, utf8, false, opening)) {
                        fail(utf8 ? "sign screen, UTF-8" : "sign screen, Latin-1", units,
                             opening ? "with parentheses" : "minus signs only");
                    }
                }
            }
            if (text.size() <= sloppy::short_text) {
                const sloppy::SloppyOutcome got = sloppy::convert_sloppy_text(text);
                const std::string behind = std::string(filler, 'x') + bytes;
                const sloppy::SloppyOutcome expected = sloppy::convert_sloppy_text(behind);
                if (!same(got, expected)) {
                    fail("short byte text", units,
                         outcome_text(got) + ", expected " + outcome_text(expected));
                }
            }
        }
        const std::span<const std::uint16_t> placed = place_units();
        for (const bool opening : {false, true}) {
            if (sloppy::may_hold_sign(placed.data(), placed.data() + placed.size(), opening) !=
                reference_sign(units, false, true, opening)) {
                fail("sign screen, UCS-2", units,
                     opening ? "with parentheses" : "minus signs only");
            }
        }
        if (units.size() <= sloppy::short_text) {
            const sloppy::SloppyOutcome got = sloppy::convert_sloppy_text(placed);
            std::vector<std::uint16_t> behind(filler, 'x');
            behind.insert(behind.end(), units.begin(), units.end());
            const sloppy::SloppyOutcome expected =
                sloppy::convert_sloppy_text(std::span<const std::uint16_t>(behind));
            if (!same(got, expected)) {
                fail("short UCS-2 text", units,
                     outcome_text(got) + ", expected " + outcome_text(expected));
            }
        }
    }
}

// Units each screen looks for or must pass over: its members, their neighbours in value, and
// wide units whose low byte is one of them.
constexpr std::uint16_t interesting[] = {
    '0',  '9',    '/',    ':',    '.',    ',',    '-',    '(',    ')',    'k',   'K',
    'm',  'M',    'b',    'B',    'j',    'l',    'a',    '+',    ' ',    0,     0x80,
    0x88, 0xA0,   0xB0,   0xCB,   0xEB,   0xFF,   0x100,  0x130,  0x12E,  0x16B, 0x2212,
    0x2D, 0x7FFF, 0x8000, 0x8030, 0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFF0E, 0xFFFF};

void placements() {
    for (std::size_t n = 0; n <= 80; ++n) {
        for (const std::uint16_t unit : interesting) {
            for (std::size_t at = 0; at < n; ++at) {
                std::vector<std::uint16_t> text(n, 'x');
                text[at] = unit;
                check(text);
                // A digit and a letter after it: the first hit must not hide what follows.
                if (at + 2 < n) {
                    text[n - 2] = '7';
                    text[n - 1] = 'b';
                    check(text);
                }
            }
        }
    }
}

void random_texts(std::mt19937_64& random, int count) {
    std::uniform_int_distribution<std::size_t> length(0, 100);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(interesting) - 1);
    std::uniform_int_distribution<int> sparse(0, 9);
    for (int round = 0; round < count; ++round) {
        const std::size_t n = length(random) % (round % 2 == 0 ? 20 : 101);
        const int rarity = sparse(random);
        std::vector<std::uint16_t> text(n);
        for (auto& unit : text) {
            unit = sparse(random) < rarity ? interesting[piece(random)] : 'x';
        }
        check(text);
    }
}

}  // namespace

int main() {
    placements();
    std::mt19937_64 random(20261220);
    random_texts(random, 20000);
    std::printf("letter, mark and sign screens, short texts: %s\n",
                failures == 0 ? "agree with the reference" : "FAIL");
    return failures == 0 ? 0 : 1;
}
