// What went wrong in reading a column, worded without allocating, for the Python shell to
// raise.
#pragma once

#include <cstdint>

#include "sloppy/attributes.hpp"

namespace columns {

// What went wrong, as the Python shell raises it: `type` for a column of a type that holds
// neither text nor numbers (TypeError), `value` for a malformed structure (ValueError).
struct Status {
    // `memory` is raised as MemoryError; `stopped` when a checkpoint stopped the conversion,
    // whose caller then holds the reason.
    enum class Problem : std::uint8_t { none, type, value, memory, stopped };
    Problem problem = Problem::none;
    char message[240] = {};

    [[nodiscard]] bool ok() const noexcept { return problem == Problem::none; }
    SLOPPY_PRINTF(2, 3) static Status failure(Problem problem, const char* format, ...) noexcept;
};

}  // namespace columns
