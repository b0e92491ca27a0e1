// Threads for one call: POSIX threads where there are, std::thread elsewhere.
#include "parallel.hpp"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define COLUMNS_PTHREADS 1
#endif

namespace columns {

unsigned available_cores() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

namespace {

struct Part {
    void (*work)(void*, unsigned);
    void* context;
    unsigned part;
#if COLUMNS_PTHREADS
    pthread_t thread;
    bool started;
#endif
};

constexpr unsigned max_parts = 256;

}  // namespace

void run_parts(unsigned parts, void (*work)(void* context, unsigned part), void* context) noexcept {
    if (parts > max_parts) {
        parts = max_parts;
    }
    if (parts <= 1) {
        work(context, 0);
        return;
    }
#if COLUMNS_PTHREADS
    Part threads[max_parts];
    for (unsigned part = 1; part < parts; ++part) {
        Part& slot = threads[part];
        slot = {work, context, part, {}, false};
        slot.started = pthread_create(
                           &slot.thread, nullptr,
                           [](void* argument) -> void* {
                               const Part& self = *static_cast<Part*>(argument);
                               self.work(self.context, self.part);
                               return nullptr;
                           },
                           &slot) == 0;
    }
    work(context, 0);
    for (unsigned part = 1; part < parts; ++part) {
        if (threads[part].started) {
            pthread_join(threads[part].thread, nullptr);
        } else {
            work(context, part);
        }
    }
#else
    // Without exceptions a thread that fails to start ends the process; that is the price of
    // std::thread here.
    std::thread threads[max_parts];
    for (unsigned part = 1; part < parts; ++part) {
        threads[part] = std::thread(work, context, part);
    }
    work(context, 0);
    for (unsigned part = 1; part < parts; ++part) {
        threads[part].join();
    }
#endif
}

}  // namespace columns
