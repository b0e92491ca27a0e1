// Work split over threads started for one call and joined before it returns.
#pragma once

#include <cstdint>

namespace columns {

// The cores this process may run on: its CPU affinity, within its cgroup's CPU quota.
unsigned available_cores() noexcept;

// The cores the CPU quota of the cgroups under `root` (where cgroupfs is mounted) allows the
// process whose group membership is the file `membership` (as /proc/self/cgroup), rounded up;
// 0 when no quota is set.
unsigned cgroup_cores(const char* root, const char* membership) noexcept;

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
