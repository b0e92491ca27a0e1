// Python cells gathered into text blocks with the interpreter lock held: the loop over a
// column's cells, with its signal checks, and the adding of a cell's text to the block.
#pragma once

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "cell_value.hpp"
#include "column_storage.hpp"
#include "gathered_texts.hpp"
#include "parallel.hpp"
#include "sloppy/attributes.hpp"
#include "str_units.hpp"
#include "utf8_units.hpp"

namespace columns {

// Objects of a column lie anywhere in memory: asking for one some items ahead hides much of
// the wait for each (a str's characters follow its header, on the same or the next line). As
// measured on a list of short str in a random order, 24 items ahead left a tenth of the time
// in that wait, which 48 to 96 ahead hide alike.
inline void prefetch_ahead(PyObject* const* items, std::int64_t i, std::int64_t count) noexcept {
    constexpr std::int64_t distance = 64;
    if (i + distance < count) {
        const char* object = reinterpret_cast<const char*>(items[i + distance]);
#if defined(__x86_64__)
        // GCC drops __builtin_prefetch from this loop at -O2 and above.
        asm volatile("prefetcht0 %0\n\tprefetcht0 %1" : : "m"(*object), "m"(object[64]));
#else
        __builtin_prefetch(object);
        __builtin_prefetch(object + 64);
#endif
    }
}

// A long column of Python cells is read with the interpreter lock held; every so many cells
// the signal handlers run, so that an interrupt stops it.
inline constexpr std::int64_t signal_interval = 1 << 14;

inline ColumnStorage* one_chunk_storage(std::int64_t length) noexcept {
    ColumnStorage* storage = new_storage(length, 1);
    if (storage == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    storage->starts[0] = 0;
    storage->starts[1] = length;
    return storage;
}

// A ring of blocks shared with a reader thread: this thread fills them in turn under the
// lock and hands each over, and the reader reads them in the same order without it. Where
// the reader is a whole ring behind, this thread reads the block it has just filled itself,
// while it is in its cache, and fills it again; so the two share the reading as their speeds
// allow, and a reader that never starts holds nothing up.
class BlockRing {
public:
    static constexpr unsigned size = 4;

    BlockRing(ColumnStorage& storage, const CellRules& rules) noexcept
        : slots_{{{storage, rules}}, {{storage, rules}}, {{storage, rules}}, {{storage, rules}}} {
        slots_[0].state.store(filling_state, std::memory_order_relaxed);
        slots_[0].committed = false;
    }

    [[nodiscard]] bool allocated() const noexcept {
        for (const Slot& slot : slots_) {
            if (!slot.block.allocated()) {
                return false;
            }
        }
        return true;
    }
    TextBlock& filling() noexcept { return slots_[filling_].block; }

    // The filling block is full: handed over where the next is free, else read here; either
    // way a block is then ready to be filled from cell `next` on.
    void move_on(std::int64_t next) noexcept {
        Slot& current = slots_[filling_];
        Slot& following = slots_[(filling_ + 1) % size];
        if (following.state.load(std::memory_order_acquire) == done) {
            commit(following, next);
            current.state.store(ready, std::memory_order_release);
            filling_ = (filling_ + 1) % size;
        } else {
            current.block.read_values();
            current.block.commit(next);
        }
    }
    // Reads the filling block here and waits for the others, reading here those the reader
    // has not claimed; then lets the reader go. Every cell is then read.
    void finish(std::int64_t next) noexcept {
        for (Slot& slot : slots_) {
            if (&slot == &slots_[filling_]) {
                slot.block.read_values();
                slot.block.commit(next);
            } else {
                settle(slot, true);
                commit(slot, next);
            }
        }
        finished_.store(true, std::memory_order_release);
    }
    // For an early stop: the blocks the reader has not claimed are dropped, and the one it
    // reads is waited for.
    void stop() noexcept {
        for (Slot& slot : slots_) {
            if (&slot != &slots_[filling_]) {
                settle(slot, false);
            }
        }
        finished_.store(true, std::memory_order_release);
    }

    // The reader's loop: the blocks in ring order as they are handed over, until the end.
    void read_handed_over() noexcept {
        for (unsigned at = 0;; at = (at + 1) % size) {
            Slot& slot = slots_[at];
            for (unsigned waits = 0;; ++waits) {
                // Looked at before it is claimed, so that the wait keeps the line shared.
                int expected = ready;
                if (slot.state.load(std::memory_order_acquire) == ready &&
                    slot.state.compare_exchange_strong(expected, reading,
                                                       std::memory_order_acq_rel)) {
                    slot.block.read_values();
                    slot.state.store(done, std::memory_order_release);
                    break;
                }
                if (finished_.load(std::memory_order_acquire)) {
                    return;
                }
                // A long wait (Python code run by a cell or a signal handler) gives the core
                // away rather than spin through it.
                if (waits < 4096) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

private:
    enum : int { filling_state, ready, reading, done };

    // A block, with what its state says of it on a line of its own, as two threads write it.
    struct alignas(64) Slot {
        TextBlock block;
        alignas(64) std::atomic<int> state{done};
        bool committed = true;  // this thread's: whether its read is in the storage
    };

    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    // Waits until `slot` is done, claiming it first where it is still ready: to read it here
    // (`read`) or to drop it.
    static void settle(Slot& slot, bool read) noexcept {
        int expected = ready;
        if (slot.state.compare_exchange_strong(expected, reading, std::memory_order_acq_rel)) {
            if (read) {
                slot.block.read_values();
            }
            slot.state.store(done, std::memory_order_release);
            return;
        }
        while (slot.state.load(std::memory_order_acquire) != done) {
            pause();
        }
    }
    static void commit(Slot& slot, std::int64_t next) noexcept {
        if (!slot.committed) {
            slot.block.commit(next);
        } else {
            slot.block.start_at(next);
        }
        slot.committed = false;
        slot.state.store(filling_state, std::memory_order_relaxed);
    }

    Slot slots_[size];
    unsigned filling_ = 0;
    alignas(64) std::atomic<bool> finished_{false};
};

// Whether a column of `count` Python cells is read by a second thread while this one gathers
// it: where errors do not raise (which must ask each text's fault in order, under the lock),
// the column spans a few blocks, and `threads` (0 to choose) allows two.
inline bool read_beside(std::int64_t count, const CellRules& rules, unsigned threads) noexcept {
    return !rules.raise_errors && count >= 4 * TextBlock::cell_capacity && threads != 1 &&
           (threads != 0 || available_cores() > 1);
}

// No common cells told apart: every cell is added by itself.
struct NoCommonCells {
    std::int64_t operator()(TextBlock& /*block*/, std::int64_t i,
                            std::int64_t /*end*/) const noexcept {
        return i;
    }
};

// One block, read where it fills, for gather_cells: read when it is full and before the signal
// handlers run (and by read_cells_held at the end), each time asking `text_fault` of its texts
// without a number.
template <class TextFault>
class OneBlock {
public:
    OneBlock(TextBlock& block, TextFault& text_fault) noexcept
        : block_(block), text_fault_(text_fault) {}

    TextBlock& filling() noexcept { return block_; }
    [[nodiscard]] static bool must_move_on(const TextBlock& block) noexcept { return block.full(); }
    bool move_on(std::int64_t /*next*/) noexcept { return block_.read(text_fault_); }
    bool before_signals() noexcept { return block_.read(text_fault_); }

private:
    TextBlock& block_;
    TextFault& text_fault_;
};

// The same for a ring of blocks read by another thread: each handed over once it is nearly
// full, of cells or of bytes, and nothing read before the signal handlers run.
class RingBlocks {
public:
    explicit RingBlocks(BlockRing& ring) noexcept : ring_(ring) {}

    TextBlock& filling() noexcept { return ring_.filling(); }
    [[nodiscard]] static bool must_move_on(const TextBlock& block) noexcept {
        return block.nearly_full();
    }
    bool move_on(std::int64_t next) noexcept {
        ring_.move_on(next);
        return true;
    }
    static bool before_signals() noexcept { return true; }

private:
    BlockRing& ring_;
};

// Gathers cells 0 to `count` into the blocks of `blocks` (OneBlock or RingBlocks), as
// read_cells_held says; false where a cell, a block's read or a signal handler failed, with
// an exception set.
template <class Blocks, class Read, class Suspend, class Resume, class Common>
bool gather_cells(Blocks& blocks, std::int64_t count, Read& read, Suspend& suspend, Resume& resume,
                  Common& common) noexcept {
    for (std::int64_t part = 0; part < count; part += signal_interval) {
        if (part > 0) {
            if (!blocks.before_signals()) {
                return false;
            }
            suspend();
            const bool interrupted = PyErr_CheckSignals() < 0;
            resume();
            if (interrupted) {
                return false;
            }
        }
        const std::int64_t end = std::min(count, part + signal_interval);
        TextBlock* block = &blocks.filling();
        for (std::int64_t i = part; i < end;) {
            if (Blocks::must_move_on(*block)) {
                if (!blocks.move_on(i)) {
                    return false;
                }
                block = &blocks.filling();
            }
            if (const std::int64_t next = common(*block, i, end); next != i) {
                i = next;
                continue;
            }
            if (!read(*block, i)) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

// A storage for `count` cells with the block its cells are gathered into; `read(block, i)`
// adds cell i to the block, or gives false with an exception set, and `text_fault` is the
// block's check of a text without a number. `common(block, i, end)` may add the cells from i on
// that need nothing of read, in one loop, and gives the first it did not add. Signal handlers
// run every so many cells, once the cells before them are read: `suspend()` runs before them
// and `resume()` after them, as they may use or change the cells. With `threads` allowing it
// (see read_beside), the blocks are read on a second thread while the next is gathered.
template <class Read, class TextFault, class Suspend, class Resume, class Common = NoCommonCells>
ColumnStorage* read_cells_held(std::int64_t count, const CellRules& rules, unsigned threads,
                               Read read, TextFault text_fault, Suspend suspend, Resume resume,
                               Common common = {}) noexcept {
    ColumnStorage* storage = one_chunk_storage(count);
    if (storage == nullptr) {
        return nullptr;
    }
    bool gathered = false;
    if (read_beside(count, rules, threads)) {
        BlockRing ring(*storage, rules);
        if (!ring.allocated()) {
            release(storage);
            PyErr_NoMemory();
            return nullptr;
        }
        auto work = [&](unsigned part) noexcept {
            if (part == 1) {
                ring.read_handed_over();
                return;
            }
            RingBlocks blocks(ring);
            gathered = gather_cells(blocks, count, read, suspend, resume, common);
            if (gathered) {
                ring.finish(count);
            } else {
                ring.stop();
            }
        };
        run_parts(2, work);
    } else {
        TextBlock block(*storage, rules);
        if (!block.allocated()) {
            release(storage);
            PyErr_NoMemory();
            return nullptr;
        }
        OneBlock blocks(block, text_fault);
        gathered =
            gather_cells(blocks, count, read, suspend, resume, common) && block.read(text_fault);
    }
    if (!gathered) {
        release(storage);
        return nullptr;
    }
    count_missing(*storage);
    return storage;
}

// Adds a text of at most `size` bytes to the block, reading the block first where they do not
// fit: `copy(to)` writes them and gives their count, or -1 for a text the block does not take.
// False where the text was not added: then `failed` tells whether the block's read failed,
// with an exception set, rather than the text being refused or too long for an empty block.
template <class Copy, class TextFault>
SLOPPY_ALWAYS_INLINE bool add_bytes(TextBlock& block, std::int64_t size, Copy copy,
                                    TextFault& text_fault, bool& failed) noexcept {
    char* to = block.room(size);
    if (to == nullptr) [[unlikely]] {
        if (!block.read(text_fault)) {
            failed = true;
            return false;
        }
        to = block.room(size);
        if (to == nullptr) {
            return false;
        }
    }
    const std::int64_t written = copy(to);
    if (written < 0) {
        return false;
    }
    block.add_text(written);
    return true;
}

// Adds the UTF-8 bytes of `text`, a ready str of `length` characters that is not ASCII, as
// add_bytes does: false where it holds a surrogate or is too long for an empty block.
template <class TextFault>
SLOPPY_ALWAYS_INLINE bool add_utf8(TextBlock& block, PyObject* text, std::int64_t length,
                                   TextFault& text_fault, bool& failed) noexcept {
    return with_str_units(text, [&]<class Unit>(std::span<const Unit> units) noexcept {
        return add_bytes(
            block, utf8_bytes_per_unit<Unit> * length,
            [&](char* to) noexcept { return encode_utf8(to, units.data(), length); }, text_fault,
            failed);
    });
}

}  // namespace columns
