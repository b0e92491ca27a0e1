// Every survey kernel this CPU runs, called directly and compared with the scalar reference
// on placements at every position of texts around the block and round edges, and on random
// texts of each code-unit width, each text against guard pages; and the short-cell reader's
// path checked against the vector level built. Exits non-zero at the first disagreement.
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "guarded.hpp"
#include "sloppy/kernels/dispatch.hpp"
#include "sloppy/survey.hpp"
#include "sloppy/thresholds.hpp"

namespace {

using sloppy::Letter;
using sloppy::Survey;
using sloppy::SurveyKernel;

int failures = 0;

const char* letter_name(Letter letter) {
    switch (letter) {
        case Letter::K:
            return "k";
        case Letter::M:
            return "m";
        case Letter::B:
            return "b";
        case Letter::None:
            break;
    }
    return "none";
}

template <class Unit>
Survey run_kernel(const SurveyKernel& kernel, std::span<const Unit> text) {
    if constexpr (sizeof(Unit) == 1) {
        return kernel.bytes(text.data(), text.size());
    } else if constexpr (sizeof(Unit) == 2) {
        return kernel.ucs2(text.data(), text.size());
    } else {
        return kernel.ucs4(text.data(), text.size());
    }
}

// The longest text checked, in bytes of its widest units.
guarded::Arena arena(1200 * sizeof(std::uint32_t));

// The copy of exactly the text's size only where the sanitizer watches the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr int copies = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int copies = 3;
#else
constexpr int copies = 2;
#endif
#else
constexpr int copies = 2;
#endif

template <class Unit>
void check(const SurveyKernel& kernel, const std::vector<Unit>& text, const char* what) {
    const Survey expected = sloppy::survey_reference(text.data(), text.size());
    // Copies against either guard page, so that a read past the text's end or before its
    // start faults; a copy of exactly the text's size besides, which the sanitizer build
    // watches.
    const std::vector<Unit> exact(text.begin(), text.end());
    for (int copy = 0; copy < copies; ++copy) {
        // Each copy is made just before its run: the arena's two may overlap.
        const std::span<const Unit> units = copy == 0 ? arena.at_end(std::span<const Unit>(text))
                                            : copy == 1
                                                ? arena.at_start(std::span<const Unit>(text))
                                                : std::span<const Unit>(exact);
        const Survey got = run_kernel(kernel, units);
        if (got == expected) {
            continue;
        }
        if (++failures <= 20) {
            std::printf(
                "FAIL %s, %zu-byte units, %s, %zu units: got run_start %zu letter %s surrogate "
                "%d, expected %zu %s %d\n",
                kernel.name, sizeof(Unit), what, text.size(), got.run_start,
                letter_name(got.letter), got.surrogate ? 1 : 0, expected.run_start,
                letter_name(expected.letter), expected.surrogate ? 1 : 0);
        }
        return;
    }
}

// Lengths around every block and round size of the kernels, and a few far beyond them.
std::vector<std::size_t> edge_lengths() {
    std::vector<std::size_t> lengths;
    constexpr std::size_t step = sloppy::ssse3_block;  // every block size is a multiple
    for (std::size_t n = 0; n <= 2 * sloppy::avx2_block * sloppy::round_blocks + step; ++n) {
        if (n <= sloppy::long_text + 8 || n % step <= 1 || n % step == step - 1) {
            lengths.push_back(n);
        }
    }
    for (const std::size_t n : {std::size_t{1023}, std::size_t{1024}, std::size_t{1025}}) {
        lengths.push_back(n);
    }
    return lengths;
}

// Every position of a short text; in a long one those at and beside each block edge, and
// near either end.
bool worth_placing(std::size_t at, std::size_t n) {
    constexpr std::size_t step = sloppy::ssse3_block;
    return n <= 3 * step || at < 2 * step || at + 2 * step >= n || at % step <= 1 ||
           at % step == step - 1;
}

// Units that are none of digit, point, comma or letter, whatever their width; the wide ones
// have low bytes that are digits, points or letters, or are the surrogates' neighbours.
template <class Unit>
std::vector<std::uint32_t> non_ascii_units() {
    std::vector<std::uint32_t> units = {0x80, 0xAE, 0xB0, 0xCB, 0xE2, 0xFF};
    if constexpr (sizeof(Unit) >= 2) {
        units.insert(units.end(), {0x100, 0x130, 0x12E, 0x16B, 0x7FFF, 0x8000, 0x8030, 0xD7FF,
                                   0xE000, 0xE06B, 0xFF0E, 0xFFFF});
    }
    if constexpr (sizeof(Unit) == 4) {
        units.insert(units.end(), {0x10000, 0x10030, 0x1D800, 0x1DFFF, 0x10FFFF, 0x8000'0030,
                                   0xFFFF'FFFF, 0xFFFF'D800});
    }
    return units;
}

// Each interesting unit placed at every position of a filler text of every edge length.
template <class Unit>
void placements(const SurveyKernel& kernel) {
    std::vector<std::uint32_t> marks = {'0', '9', '.', 'K', 'm', 'b', 0xFF};
    if constexpr (sizeof(Unit) >= 2) {
        marks.insert(marks.end(), {0x130, 0x8000, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000});
    }
    if constexpr (sizeof(Unit) == 4) {
        marks.insert(marks.end(), {0x10030, 0x1D800, 0xFFFF'D800});
    }
    for (const std::size_t n : edge_lengths()) {
        for (const std::uint32_t mark : marks) {
            for (std::size_t at = 0; at < n; ++at) {
                if (!worth_placing(at, n)) {
                    continue;
                }
                std::vector<Unit> text(n, static_cast<Unit>('x'));
                text[at] = static_cast<Unit>(mark);
                check(kernel, text, "one unit placed");
                // The same with a letter or a digit at the far end: the hit must not hide it.
                if (at + 1 < n) {
                    text[n - 1] = static_cast<Unit>(mark == 'k' ? '3' : 'k');
                    check(kernel, text, "one unit placed, one at the end");
                }
            }
        }
    }
}

template <class Unit>
void random_texts(const SurveyKernel& kernel, std::mt19937_64& random) {
    std::vector<std::uint32_t> pieces = {'0', '7', '.', ',', 'k', 'K', 'm', 'M', 'b',
                                         'B', ' ', '$', 0,   'x', 'j', 'l', 'n', 'a'};
    for (const std::uint32_t unit : non_ascii_units<Unit>()) {
        pieces.push_back(unit);
    }
    if constexpr (sizeof(Unit) >= 2) {
        pieces.insert(pieces.end(), {0xD800, 0xDFFF});
    }
    std::uniform_int_distribution<std::size_t> length(0, 1200);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> sparse(0, 400);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t n = length(random);
        const int rarity = sparse(random);  // how rare the pieces are among filler
        std::vector<Unit> text(n);
        for (auto& unit : text) {
            unit = static_cast<Unit>(sparse(random) <= 400 - rarity ? 'x' : pieces[piece(random)]);
        }
        check(kernel, text, "random");
    }
}

template <class Unit>
void test_width(const SurveyKernel& kernel, std::mt19937_64& random) {
    placements<Unit>(kernel);
    random_texts<Unit>(kernel, random);
}

// The short-cell reader takes the path the dispatch chose: plain C++ at level 0; at the levels
// above NEON on 64-bit ARM, and SSSE3 on x86-64 wherever the CPU has each instruction set
// that path uses.
bool cell_path_follows_level() {
    sloppy::CellPath expected = sloppy::CellPath::Plain;
#if SLOPPY_NEON
    expected = sloppy::CellPath::Neon;
#elif SLOPPY_X86_LEVEL >= 1
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("bmi")) {
        expected = sloppy::CellPath::Ssse3;
    }
#endif
    const sloppy::CellPath chosen = sloppy::chosen_cell_path();
    const auto name = [](sloppy::CellPath path) {
        switch (path) {
            case sloppy::CellPath::Ssse3:
                return "ssse3";
            case sloppy::CellPath::Neon:
                return "neon";
            case sloppy::CellPath::Plain:
                break;
        }
        return "plain";
    };
    std::printf("cell reader at vector level %d: %s\n", SLOPPY_VECTOR_LEVEL, name(chosen));
    if (chosen != expected) {
        std::printf("FAIL the cell reader should take %s\n", name(expected));
        return false;
    }
    return true;
}

}  // namespace

// With --vector-only the scalar kernel, the reference itself, is not run against it: the
// emulated ARM build, many times slower, spends its time on the vector kernels.
int main(int argc, char** argv) {
    const bool vector_only = argc > 1 && std::string(argv[1]) == "--vector-only";
    const std::span<const SurveyKernel> kernels = sloppy::supported_kernels();
    if (std::string(kernels.front().name) != "scalar" ||
        &sloppy::chosen_kernel() != &kernels.back()) {
        std::printf("FAIL the scalar kernel must come first and the chosen one last\n");
        return 1;
    }
    for (const SurveyKernel& kernel : kernels) {
        if (vector_only && &kernel == &kernels.front()) {
            continue;
        }
        const int before = failures;
        std::mt19937_64 random(20261220);
        test_width<char>(kernel, random);
        test_width<std::uint16_t>(kernel, random);
        test_width<std::uint32_t>(kernel, random);
        std::printf("%s: %s\n", kernel.name,
                    failures == before ? "agrees with the reference" : "FAILS");
    }
    std::printf("chosen: %s\n", sloppy::chosen_kernel().name);
#if SLOPPY_NEON
    // Every 64-bit ARM CPU runs NEON: a build that holds it must choose it.
    if (std::string(sloppy::chosen_kernel().name) != "neon") {
        std::printf("FAIL a build with NEON must choose the neon kernel\n");
        ++failures;
    }
#endif
    if (!cell_path_follows_level()) {
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
