// Every vector path of the core chosen here, once per process, from one look at what the CPU
// has and no wider than the build's SLOPPY_VECTOR_LEVEL: the survey kernel and the short-cell
// reader's path.
#include "dispatch.hpp"

#include <array>

#include "kernels.hpp"

#if SLOPPY_X86_LEVEL >= 1
#include <cpuid.h>
#endif

namespace sloppy {
namespace {

#if SLOPPY_X86_LEVEL >= 1
// LZCNT, which not every compiler's __builtin_cpu_supports names: bit 5 of ECX in CPUID leaf
// 0x80000001.
bool has_lzcnt() noexcept {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(0x80000001U, &eax, &ebx, &ecx, &edx) != 0 && (ecx >> 5 & 1U) != 0;
}
#endif

// What this CPU runs of the vector code the build holds.
struct Features {
    bool ssse3 = false;
    bool avx2 = false;
    bool cell_ssse3 = false;  // SSSE3, POPCNT, BMI and LZCNT: SLOPPY_CELL_TARGET
};

// Asks the CPU on each call rather than keep the answer: another file's initialiser may ask
// before this file's have run, and a local static's guard would call into the C++ runtime.
// Each caller asks once, while the library loads.
Features probe() noexcept {
    Features found;
#if SLOPPY_X86_LEVEL >= 1
    __builtin_cpu_init();  // may run before the runtime's own constructor has asked the CPU
    found.ssse3 = __builtin_cpu_supports("ssse3");
    found.cell_ssse3 = found.ssse3 && __builtin_cpu_supports("popcnt") &&
                       __builtin_cpu_supports("bmi") && has_lzcnt();
#endif
#if SLOPPY_X86_LEVEL >= 2
    found.avx2 = __builtin_cpu_supports("avx2");
#endif
    return found;
}

struct Supported {
    std::array<SurveyKernel, 3> copies{};
    std::size_t count = 0;
};

Supported find_supported() noexcept {
    [[maybe_unused]] const Features cpu = probe();
    Supported found;
    found.copies[found.count++] = kernels::scalar;
#if SLOPPY_X86_LEVEL >= 1
    if (cpu.ssse3) {
        found.copies[found.count++] = kernels::ssse3;
    }
#endif
#if SLOPPY_X86_LEVEL >= 2
    if (cpu.avx2) {
        found.copies[found.count++] = kernels::avx2;
    }
#endif
#if SLOPPY_NEON
    found.copies[found.count++] = kernels::neon;
#endif
    return found;
}

// Both are filled while the library loads, before any thread can call in, so they need no
// guard against threads racing to fill them first.
const Supported supported = find_supported();
const SurveyKernel* const chosen = &supported.copies[supported.count - 1];

}  // namespace

std::span<const SurveyKernel> supported_kernels() noexcept {
    return {supported.copies.data(), supported.count};
}

const SurveyKernel& chosen_kernel() noexcept { return *chosen; }

CellPath chosen_cell_path() noexcept {
#if SLOPPY_NEON
    return CellPath::Neon;
#else
    return probe().cell_ssse3 ? CellPath::Ssse3 : CellPath::Plain;
#endif
}

}  // namespace sloppy
