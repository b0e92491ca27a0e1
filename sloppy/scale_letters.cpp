#include "scale_letters.hpp"

namespace sloppy {

double scale_factor_of(std::string_view text) noexcept {
    // Setting bit 0x20 folds each of the six letters onto its lower case and no other byte
    // onto k, m or b.
    bool seen_m = false;
    bool seen_b = false;
    for (const char c : text) {
        const char folded = static_cast<char>(c | 0x20);
        if (folded == 'k') {
            return 1000.0;
        }
        seen_m = seen_m || folded == 'm';
        seen_b = seen_b || folded == 'b';
    }
    if (seen_m) {
        return 1000000.0;
    }
    return seen_b ? 1000000000.0 : 1.0;
}

}  // namespace sloppy
