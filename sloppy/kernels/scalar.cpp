// The reference survey, unit by unit: the kernel of CPUs without vectors the others pay on.
#include "kernels.hpp"

namespace sloppy::kernels {
namespace {

template <class Unit>
Survey survey(const Unit* p, std::size_t n) noexcept {
    return survey_reference(p, n);
}

}  // namespace

const SurveyKernel scalar = {"scalar", survey<char>, survey<std::uint16_t>, survey<std::uint32_t>};

}  // namespace sloppy::kernels
