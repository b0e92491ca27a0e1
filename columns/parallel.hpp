// Work split over threads started for one call and joined before it returns.
#pragma once

#include <cstdint>

namespace columns {

// The cores this process may run on.
unsigned available_cores() noexcept;

// Runs `work(context, part)` for part = 0 .. parts - 1, each on a thread of its own but the
// first, which runs on the caller's; returns once every part is done. A thread that cannot be
// started has its part run on the caller's thread instead.
void run_parts(unsigned parts, void (*work)(void* context, unsigned part), void* context) noexcept;

template <class Work>
void run_parts(unsigned parts, Work& work) noexcept {
    run_parts(
        parts, [](void* context, unsigned part) { (*static_cast<Work*>(context))(part); }, &work);
}

}  // namespace columns
