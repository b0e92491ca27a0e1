// The threaded column driver.
#include "column_driver.hpp"

#include <algorithm>
#include <atomic>

#include "buffer_access.hpp"
#include "parallel.hpp"

namespace columns {

namespace {

// Each part covers whole bytes of the output bitmap, so no two threads write the same byte.
constexpr std::int64_t part_granule = 64;
// Below this many cells a part costs more to start than it saves.
constexpr std::int64_t cells_per_thread = 1 << 15;

}  // namespace

unsigned threads_for(std::int64_t cells, unsigned threads) noexcept {
    const std::int64_t granules = (cells + part_granule - 1) / part_granule;
    std::int64_t wanted = threads;
    if (threads == 0) {
        wanted = std::min<std::int64_t>(available_cores(), cells / cells_per_thread);
    }
    wanted = std::min<std::int64_t>({wanted, granules, 256});
    return wanted < 1 ? 1U : static_cast<unsigned>(wanted);
}

namespace {

// The size of the pieces that the threads of a slice take one after another: about eight a
// thread, so that a thread slowed by long cells or by a busy machine takes fewer of them
// instead of setting the time, and no more than a fraction of a millisecond of work each.
constexpr std::int64_t pieces_per_part = 8;
constexpr std::int64_t largest_piece = std::int64_t{1} << 14;

std::int64_t piece_size(std::int64_t cells, unsigned parts) noexcept {
    if (parts <= 1) {
        return cells;
    }
    const std::int64_t wanted = cells / (parts * pieces_per_part);
    const std::int64_t granules = std::clamp<std::int64_t>(
        (wanted + part_granule - 1) / part_granule, 1, largest_piece / part_granule);
    return granules * part_granule;
}

// Cells [first, last) of the column, on `parts` threads; `first` is a multiple of the granule.
std::int64_t convert_slice(const ChunkReader* chunks, const std::int64_t* starts,
                           std::int64_t chunk_count, const CellRules& rules, unsigned parts,
                           std::int64_t first, std::int64_t last, double* out,
                           std::uint8_t* validity, ColumnFault& fault) noexcept {
    const std::int64_t piece = piece_size(last - first, parts);
    std::atomic<std::int64_t> next{first};
    // The start of the earliest piece known to hold a fault: no piece after it is worth reading.
    std::atomic<std::int64_t> stop_at{last};

    struct Result {
        std::int64_t missing = 0;
        std::int64_t position = -1;  // the faulty cell's index in the column
        ColumnFault fault;
    };
    Result results[256];
    auto work = [&](unsigned part) noexcept {
        Result& result = results[part];
        for (;;) {
            // A thread's pieces come in column order, so the first fault it meets is its earliest.
            const std::int64_t begin = next.fetch_add(piece, std::memory_order_relaxed);
            if (begin >= stop_at.load(std::memory_order_relaxed)) {
                return;
            }
            const std::int64_t end = std::min(last, begin + piece);
            // The chunk holding `begin`: the last one starting at or before it.
            std::int64_t chunk = std::upper_bound(starts, starts + chunk_count, begin) - starts - 1;
            for (std::int64_t cell = begin; cell < end && chunk < chunk_count; ++chunk) {
                const std::int64_t chunk_end = std::min(end, starts[chunk + 1]);
                if (chunk_end <= cell) {
                    continue;
                }
                CellFault cell_fault;
                result.missing += convert_cells(chunks[chunk], rules, cell - starts[chunk],
                                                chunk_end - starts[chunk], out + cell, validity,
                                                cell, cell_fault);
                if (cell_fault.kind != CellFault::Kind::none) {
                    result.fault = {cell_fault, chunk};
                    result.position = starts[chunk] + cell_fault.cell;
                    std::int64_t seen = stop_at.load(std::memory_order_relaxed);
                    while (begin < seen &&
                           !stop_at.compare_exchange_weak(seen, begin, std::memory_order_relaxed)) {
                    }
                    return;
                }
                cell = chunk_end;
            }
        }
    };
    run_parts(parts, work);
    std::int64_t missing = 0;
    std::int64_t earliest = -1;
    for (unsigned part = 0; part < parts; ++part) {
        missing += results[part].missing;
        const Result& result = results[part];
        if (result.position >= 0 && (earliest < 0 || result.position < earliest)) {
            earliest = result.position;
            fault = result.fault;
        }
    }
    return missing;
}

// Each thread's share of a slice: a few milliseconds of work, so that a checkpoint comes
// often enough to answer an interrupt at once and seldom enough to cost nothing.
constexpr std::int64_t slice_per_part = std::int64_t{1} << 20;

}  // namespace

std::int64_t convert_column(const ChunkReader* chunks, const std::int64_t* starts,
                            std::int64_t chunk_count, const CellRules& rules, unsigned threads,
                            double* out, std::uint8_t* validity, ColumnFault& fault,
                            Checkpoint checkpoint) noexcept {
    const std::int64_t total = starts[chunk_count];
    const unsigned parts = threads_for(total, threads);
    const std::int64_t slice = slice_per_part * parts;
    std::int64_t missing = 0;
    for (std::int64_t first = 0; first < total; first += slice) {
        if (first > 0 && checkpoint.proceed != nullptr && !checkpoint.proceed(checkpoint.context)) {
            fault.stopped = true;
            break;
        }
        const std::int64_t last = total - first > slice ? first + slice : total;
        missing += convert_slice(chunks, starts, chunk_count, rules, parts, first, last, out,
                                 validity, fault);
        if (fault.chunk >= 0) {
            break;
        }
    }
    return missing;
}

Status convert_dictionary(DictionaryValues& entries, const CellRules& rules, unsigned threads,
                          Checkpoint checkpoint) noexcept {
    const std::int64_t length = entries.source.length;
    const std::int64_t starts[2] = {0, length};
    ColumnFault fault;
    convert_column(&entries.source, starts, 1, rules, threads, entries.values, entries.present,
                   fault, checkpoint);
    if (fault.stopped) {
        return Status::failure(Status::Problem::stopped, "the conversion was stopped");
    }
    if (fault.chunk >= 0) {
        return fault_status(fault.fault, -1);
    }
    // Unpack the bitmap into one byte an entry, so the gather reads it without shifting.
    for (std::int64_t i = length; i-- > 0;) {
        entries.present[i] = bit_at(entries.present, i) ? 1 : 0;
    }
    entries.length = length;
    return {};
}

}  // namespace columns
