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

const Supported& supported() noexcept {
    static const Supported found = find_supported();
    return found;
}

}  // namespace

std::span<const SurveyKernel> supported_kernels() noexcept {
    const Supported& found = supported();
    return {found.copies.data(), found.count};
}

const SurveyKernel& chosen_kernel() noexcept {
    static const SurveyKernel& chosen = supported_kernels().back();
    return chosen;
}

}  // namespace sloppy
