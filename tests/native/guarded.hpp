// Test buffers between two unreadable pages, so that a kernel's read past a text's end (or
// before its start) faults at once, in builds without the sanitizer too: the emulated ARM
// build cannot link AddressSanitizer statically.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace guarded {

class Arena {
public:
    // Room for `bytes` between the guard pages.
    explicit Arena(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        room_ = (bytes + page - 1) / page * page;
        size_ = room_ + 2 * page;
        void* const region =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) {
            std::perror("mmap");
            std::abort();
        }
        base_ = static_cast<char*>(region);
        if (mprotect(base_, page, PROT_NONE) != 0 ||
            mprotect(base_ + page + room_, page, PROT_NONE) != 0) {
            std::perror("mprotect");
            std::abort();
        }
        begin_ = base_ + page;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { munmap(base_, size_); }

    // A copy of `units` that ends where the guard page after the room starts.
    template <class Unit>
    std::span<const Unit> at_end(std::span<const Unit> units) {
        return place(units, begin_ + room_ - units.size_bytes());
    }

    // A copy of `units` that starts right after the guard page before the room.
    template <class Unit>
    std::span<const Unit> at_start(std::span<const Unit> units) {
        return place(units, begin_);
    }

private:
    template <class Unit>
    std::span<const Unit> place(std::span<const Unit> units, char* at) {
        if (units.size_bytes() > room_) {
            std::fprintf(stderr, "guarded arena: %zu bytes do not fit\n", units.size_bytes());
            std::abort();
        }
        if (!units.empty()) {
            std::memcpy(at, units.data(), units.size_bytes());
        }
        return {reinterpret_cast<const Unit*>(at), units.size()};
    }

    char* base_ = nullptr;
    char* begin_ = nullptr;
    std::size_t room_ = 0;
    std::size_t size_ = 0;
};

}  // namespace guarded
