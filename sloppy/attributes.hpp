// Function attributes spelled for each compiler, so that MSVC builds the same code warning-free.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define SLOPPY_NOINLINE __attribute__((noinline))
#define SLOPPY_ALWAYS_INLINE inline __attribute__((always_inline))
// The same for a lambda, after its captures: one called from several loops. Clang takes an
// attribute there only as an extension of C++23, and is left to inline it itself.
#if defined(__clang__)
#define SLOPPY_INLINE_LAMBDA
#else
#define SLOPPY_INLINE_LAMBDA [[gnu::always_inline]]
#endif
#define SLOPPY_COLD __attribute__((cold))
// A printf-style function: the compiler checks its calls' arguments against the format.
#define SLOPPY_PRINTF(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
// Lets one function use the instructions of `isa` ("ssse3", "avx2") without the whole file
// being built for them, so that the file still runs on any CPU of its architecture.
#define SLOPPY_TARGET(isa) __attribute__((target(isa)))
#elif defined(_MSC_VER)
#define SLOPPY_NOINLINE __declspec(noinline)
#define SLOPPY_ALWAYS_INLINE __forceinline
#define SLOPPY_INLINE_LAMBDA
#define SLOPPY_COLD
#define SLOPPY_PRINTF(format_index, first_argument)
#define SLOPPY_TARGET(isa)
#else
#define SLOPPY_NOINLINE
#define SLOPPY_ALWAYS_INLINE inline
#define SLOPPY_INLINE_LAMBDA
#define SLOPPY_COLD
#define SLOPPY_PRINTF(format_index, first_argument)
#define SLOPPY_TARGET(isa)
#endif
