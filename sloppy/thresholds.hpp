// The text sizes at which the conversion changes its way of reading, and the vector levels built.
#pragma once

#include <cstddef>

// The widest vectors built in. On x86-64: 2 for AVX2 and SSSE3 (each chosen once per process
// when the CPU has it), 1 for SSSE3 only. On 64-bit ARM, where every CPU has NEON, 1 and above
// build the NEON paths. 0 is plain C++ everywhere. The build sets a lower level to run the
// suite against the other kernels on a machine that would not choose them.
#ifndef SLOPPY_VECTOR_LEVEL
#define SLOPPY_VECTOR_LEVEL 2
#endif
#if !(defined(__x86_64__) || defined(__aarch64__)) || !(defined(__GNUC__) || defined(__clang__))
#undef SLOPPY_VECTOR_LEVEL
#define SLOPPY_VECTOR_LEVEL 0
#endif

// The level of each architecture's vector code, 0 on the others: SLOPPY_X86_LEVEL for the SSE
// and AVX2 paths, SLOPPY_NEON for the NEON ones (0 or 1).
#if defined(__x86_64__)
#define SLOPPY_X86_LEVEL SLOPPY_VECTOR_LEVEL
#define SLOPPY_NEON 0  // NOLINT(modernize-macro-to-enum): tested by #if
#else
#define SLOPPY_X86_LEVEL 0
#define SLOPPY_NEON (SLOPPY_VECTOR_LEVEL >= 1)
#endif

namespace sloppy {

// Texts of up to this many code units are read as one SSE2 vector (part of every x86-64
// CPU): the byte survey loads them whole, and UCS-2 narrowing packs them in two steps.
inline constexpr std::size_t short_text = 16;

// Wide texts of up to this many units are narrowed into a stack buffer of this size and read
// as bytes. It must not exceed `long_text`: a narrowed text takes the byte path for texts
// below `long_text`, which assumes nothing about a kernel.
inline constexpr std::size_t narrow_limit = 64;

// Texts of at least this many units (of any width) are surveyed by the chosen kernel; below
// it a scalar pass over the few units costs less than a kernel's set-up. It must be at least
// two of the widest kernel's blocks (`avx2_block`), so that every kernel reads at least one
// whole block and its overlapping last block stays inside the text.
inline constexpr std::size_t long_text = 64;

// The units each vector kernel reads per block (one byte vector's worth: wide units are
// packed into bytes first) and per round of blocks tested with a single branch.
inline constexpr std::size_t ssse3_block = 16;
inline constexpr std::size_t avx2_block = 32;
inline constexpr std::size_t neon_block = 16;
inline constexpr std::size_t round_blocks = 8;

static_assert(narrow_limit <= long_text);
static_assert(long_text >= 2 * avx2_block && long_text >= 2 * ssse3_block &&
              long_text >= 2 * neon_block);
static_assert(short_text <= narrow_limit);

}  // namespace sloppy
