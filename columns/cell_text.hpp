// The text of a cell that gave no number, found after a conversion for the message of
// errors="raise".
#pragma once

#include <cstdint>
#include <string_view>

#include "arrow_checks.hpp"

namespace columns {

// The first cell of `reader`, whose conversion has run without a fault, that is valid and
// holds a text that is not blank, yet whose bit in `validity` (bit `bit` for its first cell) is
// clear: a text that gave no number. Its index, with its bytes in `text`, or -1.
std::int64_t first_unread_text(const ChunkReader& reader, const std::uint8_t* validity,
                               std::int64_t bit, std::string_view& text) noexcept;

}  // namespace columns
