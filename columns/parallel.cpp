// Threads for one call: POSIX threads where there are, std::thread elsewhere.
#include "parallel.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define COLUMNS_PTHREADS 1
#endif

namespace columns {

namespace {

constexpr std::size_t path_size = 4096;

// The cores a quota of `quota` microseconds per `period` allows, rounded up; 0 for none.
unsigned quota_cores(long long quota, long long period) noexcept {
    if (quota <= 0 || period <= 0) {
        return 0;
    }
    const long long cores = quota / period + (quota % period != 0 ? 1 : 0);
    return cores > 4096 ? 4096U : static_cast<unsigned>(cores);
}

// The smaller of two core counts, 0 standing for no limit.
unsigned tighter(unsigned a, unsigned b) noexcept { return a == 0 || (b != 0 && b < a) ? b : a; }

// `directory`/`name` in `path`; false when it does not fit.
bool join(char (&path)[path_size], const char* directory, const char* name) noexcept {
    const int written = std::snprintf(path, path_size, "%s/%s", directory, name);
    return written > 0 && std::cmp_less(written, path_size);
}

// The first line of the file `name` in `directory`, or false.
bool first_line(const char* directory, const char* name, char (&line)[64]) noexcept {
    char path[path_size];
    if (!join(path, directory, name)) {
        return false;
    }
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    return read;
}

// A decimal integer at `text`, followed by a space or the end of the line; `text` is moved
// past it.
bool read_integer(const char*& text, long long& value) noexcept {
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || (*end != ' ' && *end != '\n' && *end != '\0')) {
        return false;
    }
    text = end;
    return true;
}

// The cores allowed by the cgroup v2 file `cpu.max` in `directory` ("QUOTA PERIOD", or "max
// PERIOD" for none), or 0.
unsigned v2_cores(const char* directory) noexcept {
    char line[64];
    if (!first_line(directory, "cpu.max", line)) {
        return 0;
    }
    const char* text = line;
    long long quota = 0;
    long long period = 0;
    return read_integer(text, quota) && read_integer(text, period) ? quota_cores(quota, period) : 0;
}

// One number from the file `name` in `directory`, or false.
bool read_number(const char* directory, const char* name, long long& value) noexcept {
    char line[64];
    const char* text = line;
    return first_line(directory, name, line) && read_integer(text, value);
}

}  // namespace

unsigned cgroup_cores(const char* root, const char* membership) noexcept {
    // cgroup v2: the process's own group (the "0::" line of its membership) and each group
    // above it up to the root may set a quota; the tightest holds.
    unsigned cores = 0;
    char group[path_size] = {};
    if (std::FILE* file = std::fopen(membership, "r")) {
        char line[path_size];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "0::", 3) == 0) {
                line[std::strcspn(line, "\n")] = '\0';
                // The group's path from the root, without its leading slash.
                const char* path = line + 3;
                while (*path == '/') {
                    ++path;
                }
                std::memcpy(group, path, std::strlen(path) + 1);
                break;
            }
        }
        std::fclose(file);
    }
    for (;;) {
        char directory[path_size];
        const bool top = group[0] == '\0';
        if (top || join(directory, root, group)) {
            cores = tighter(cores, v2_cores(top ? root : directory));
        }
        if (top) {
            break;
        }
        char* const slash = std::strrchr(group, '/');
        *(slash == nullptr ? group : slash) = '\0';
    }
    // cgroup v1: the quota of the cpu controller's hierarchy, as a container sees it.
    for (const char* controller : {"cpu", "cpu,cpuacct"}) {
        char directory[path_size];
        long long quota = 0;
        long long period = 0;
        if (join(directory, root, controller) &&
            read_number(directory, "cpu.cfs_quota_us", quota) &&
            read_number(directory, "cpu.cfs_period_us", period)) {
            cores = tighter(cores, quota_cores(quota, period));
        }
    }
    return cores;
}

unsigned available_cores() noexcept {
    unsigned count = 0;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int affinity = CPU_COUNT(&set);
        count = affinity > 0 ? static_cast<unsigned>(affinity) : 0;
    }
    // A container's quota is read once: it is set before the process starts.
    static const unsigned quota = cgroup_cores("/sys/fs/cgroup", "/proc/self/cgroup");
    if (count == 0) {
        count = std::thread::hardware_concurrency();
    }
    count = tighter(count, quota);
#else
    count = std::thread::hardware_concurrency();
#endif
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
