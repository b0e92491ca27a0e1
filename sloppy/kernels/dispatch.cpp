// The kernels this CPU runs, asked of the CPU once per process.
#include <array>

#include "kernels.hpp"

namespace sloppy {
namespace {

struct Supported {
    std::array<SurveyKernel, 3> copies{};
    std::size_t count = 0;
};

Supported find_supported() noexcept {
    Supported found;
    found.copies[found.count++] = kernels::scalar;
#if SLOPPY_VECTOR_LEVEL >= 1
    __builtin_cpu_init();  // may run before the runtime's own constructor has asked the CPU
    if (__builtin_cpu_supports("ssse3")) {
        found.copies[found.count++] = kernels::ssse3;
    }
#endif
#if SLOPPY_VECTOR_LEVEL >= 2
    if (__builtin_cpu_supports("avx2")) {
        found.copies[found.count++] = kernels::avx2;
    }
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

}  // namespace sloppy
