// The survey driver of every vector kernel, written once over a traits struct of one
// instruction set's primitives. A kernel's file defines SLOPPY_KERNEL_ISA (the target string,
// as "avx2"), or SLOPPY_KERNEL_BASELINE where every CPU of the architecture has the
// instructions (NEON), before including it, and `survey_kernel<Isa>(name)` instantiates the driver
// for its traits `Isa`, which hold:
//   vector                        the register type
//   block                         units read per block: one vector of bytes
//   load(p)                       one vector of units from `p`
//   table(set)                    a ByteSet's 16 slots in every 16-byte lane
//   splat(byte)                   `byte` in every lane
//   either(a, b)                  a | b
//   matches(table, index, key)    0xFF where `key` equals the slot of `table` that `index`
//                                 picks by its low nibble, or 0 where `index` is 0x80 or above
//   any(v)                        whether any bit of `v` is set
//   pack_ucs2(low, high)          two vectors of 16-bit units as bytes, with unsigned
//                                 saturation (0x8000 and above become 0)
//   ucs4_bytes(p, lowest)         a block of 32-bit units as block_bytes below makes it,
//                                 tracking their surrogates into `lowest` (or through
//                                 ucs2_bytes, once narrowed to 16 bits)
//   no_surrogate()                the start of `lowest`, a signed 16-bit minimum over units
//   track_surrogates(units, lowest)
//                                 16-bit `units` folded into `lowest`
//   surrogate_seen(lowest)        whether a unit tracked so far was a surrogate
// Included once per kernel file and in an unnamed namespace, so that each file's copy is
// built for its own instruction set alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sloppy/attributes.hpp"
#include "sloppy/survey.hpp"
#include "sloppy/thresholds.hpp"

#if defined(SLOPPY_KERNEL_BASELINE)
#define SLOPPY_KERNEL_TARGET
#elif defined(SLOPPY_KERNEL_ISA)
#define SLOPPY_KERNEL_TARGET SLOPPY_TARGET(SLOPPY_KERNEL_ISA)
#else
#error "a kernel defines SLOPPY_KERNEL_ISA or SLOPPY_KERNEL_BASELINE before generic_survey.hpp"
#endif

namespace sloppy::kernels {
namespace {

template <class Isa>
struct Tables {
    typename Isa::vector run;      // run_start_set, or empty once the run start is known
    typename Isa::vector letters;  // the letters still able to raise the survey's letter
};

// Out of line: only a hit calls it, and inlined, its loads crowd the rounds' registers.
template <class Isa>
SLOPPY_KERNEL_TARGET SLOPPY_NOINLINE Tables<Isa> tables_for(const Survey& survey,
                                                            std::size_t n) noexcept {
    constexpr ByteSet none = make_byte_set("", 0);
    return {Isa::table(survey.run_start < n ? none : run_start_set),
            Isa::table(stronger_letters(survey.letter))};
}

// Two vectors of 16-bit units as one of bytes, their surrogates tracked into `lowest`.
template <class Isa>
SLOPPY_KERNEL_TARGET inline typename Isa::vector ucs2_bytes(typename Isa::vector low,
                                                            typename Isa::vector high,
                                                            typename Isa::vector& lowest) noexcept {
    Isa::track_surrogates(low, lowest);
    Isa::track_surrogates(high, lowest);
    return Isa::pack_ucs2(low, high);
}

// The block of units at `p` as one byte a unit: ASCII units as they are, every other unit
// as a byte of 0x80 or above or as 0, neither of which any set holds. Only whether a block
// holds a member matters here; the units themselves say where.
template <class Isa, class Unit>
SLOPPY_KERNEL_TARGET inline typename Isa::vector block_bytes(
    const Unit* p, typename Isa::vector& lowest) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return Isa::load(p);
    } else if constexpr (sizeof(Unit) == 2) {
        return ucs2_bytes<Isa>(Isa::load(p), Isa::load(p + Isa::block / 2), lowest);
    } else {
        return Isa::ucs4_bytes(p, lowest);
    }
}

// 0xFF in each byte that starts a run (while `WithRun`) or is a letter still wanted.
template <class Isa, bool WithRun>
SLOPPY_KERNEL_TARGET inline typename Isa::vector hits(typename Isa::vector bytes,
                                                      const Tables<Isa>& tables) noexcept {
    const auto folded = Isa::either(bytes, Isa::splat(case_bit));
    const auto letters = Isa::matches(tables.letters, bytes, folded);
    if constexpr (!WithRun) {
        return letters;
    }
    return Isa::either(letters, Isa::matches(tables.run, bytes, bytes));
}

// Whether the block at `p` holds a hit (of a run start only while `WithRun`).
template <class Isa, bool WithRun, class Unit>
SLOPPY_KERNEL_TARGET inline bool block_hit(const Unit* p, const Tables<Isa>& tables,
                                           typename Isa::vector& lowest) noexcept {
    return Isa::any(hits<Isa, WithRun>(block_bytes<Isa>(p, lowest), tables));
}

// After a hit, the reference reads the units the hit lies in and the tables shrink to what
// can still change the survey: at most one run start and three letters ever hit.
template <class Isa, class Unit>
SLOPPY_KERNEL_TARGET bool resurvey(const Unit* p, std::size_t from, std::size_t to, std::size_t n,
                                   Survey& survey, Tables<Isa>& tables) noexcept {
    if (!survey_units(p, from, to, survey)) {
        return false;
    }
    tables = tables_for<Isa>(survey, n);
    return true;
}

enum class Stop : std::uint8_t { End, RunFound, Done, Surrogate };

// Rounds from `i` while a whole round remains. Without `WithRun` the run start is known and
// the blocks are tested for letters alone. A text of bytes is done once k and the run start
// are both known; a wide one is read to its end for surrogates.
template <class Isa, bool WithRun, class Unit>
SLOPPY_KERNEL_TARGET Stop survey_rounds(const Unit* p, std::size_t n, std::size_t& i, Survey& found,
                                        Tables<Isa>& tables,
                                        typename Isa::vector& lowest) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    constexpr std::size_t block = Isa::block;
    constexpr std::size_t round = block * round_blocks;
    for (; i + round <= n; i += round) {
        auto any_hit = Isa::splat(0);
        for (std::size_t k = 0; k < round_blocks; ++k) {
            any_hit = Isa::either(
                any_hit, hits<Isa, WithRun>(block_bytes<Isa>(p + i + k * block, lowest), tables));
        }
        if (wide && Isa::surrogate_seen(lowest)) {
            return Stop::Surrogate;
        }
        if (!Isa::any(any_hit)) {
            continue;
        }
        for (std::size_t at = i; at < i + round; at += block) {
            if (block_hit<Isa, WithRun>(p + at, tables, lowest) &&
                !resurvey(p, at, at + block, n, found, tables)) {
                return Stop::Surrogate;
            }
        }
        if (!wide && found.run_start < n && found.letter == Letter::K) {
            return Stop::Done;
        }
        if (WithRun && found.run_start < n) {
            i += round;
            return Stop::RunFound;
        }
    }
    return Stop::End;
}

template <class Isa, class Unit>
SLOPPY_KERNEL_TARGET Survey survey(const Unit* p, std::size_t n) noexcept {
    constexpr bool wide = sizeof(Unit) > 1;
    constexpr std::size_t block = Isa::block;
    if (n < block) {
        return survey_reference(p, n);
    }
    const Survey surrogate{n, Letter::None, true};
    Survey found{n, Letter::None, false};
    Tables<Isa> tables = tables_for<Isa>(found, n);
    auto lowest = Isa::no_surrogate();
    std::size_t i = 0;
    Stop stop = survey_rounds<Isa, true>(p, n, i, found, tables, lowest);
    if (stop == Stop::RunFound) {
        stop = survey_rounds<Isa, false>(p, n, i, found, tables, lowest);
    }
    if (stop == Stop::Surrogate) {
        return surrogate;
    }
    if (stop == Stop::Done) {
        return found;
    }
    for (; i + block <= n; i += block) {
        if (block_hit<Isa, true>(p + i, tables, lowest) &&
            !resurvey(p, i, i + block, n, found, tables)) {
            return surrogate;
        }
    }
    // The last block ends at the text's end and overlaps units already surveyed; the
    // tables no longer hold anything those could hit, so a hit lies past `i`.
    if (i < n && block_hit<Isa, true>(p + n - block, tables, lowest) &&
        !resurvey(p, i, n, n, found, tables)) {
        return surrogate;
    }
    if (wide && Isa::surrogate_seen(lowest)) {
        return surrogate;
    }
    return found;
}

// The kernel of instruction set `Isa`, for each code-unit width.
template <class Isa>
constexpr SurveyKernel survey_kernel(const char* name) noexcept {
    return {name, survey<Isa, char>, survey<Isa, std::uint16_t>, survey<Isa, std::uint32_t>};
}

}  // namespace
}  // namespace sloppy::kernels
