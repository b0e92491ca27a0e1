// Reads a column of cells (one a line, from the file named first) with the core's block reader
// as tumbol_columns reads an Arrow string column, 64 cells a call, as many times over as the
// second argument says: instructions counted for two rounds less those for one give the cost
// of one round, free of start-up and of reading the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sloppy/cell_reader.hpp"
#include "sloppy/kernels/dispatch.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cell_count CELLS_FILE ROUNDS\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::string data;
    std::vector<std::int32_t> offsets = {0};
    for (std::string line; std::getline(in, line);) {
        data += line;
        offsets.push_back(static_cast<std::int32_t>(data.size()));
    }
    const std::size_t cells = offsets.size() - 1;
    std::vector<double> values(cells);
    std::uint64_t present = 0;
    const int rounds = std::atoi(argv[2]);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t first = 0; first < cells; first += 64) {
            const std::size_t count = cells - first < 64 ? cells - first : 64;
            present +=
                static_cast<std::uint64_t>(__builtin_popcountll(sloppy::read_cells<std::int32_t>(
                    data.data(), static_cast<std::int64_t>(data.size()), offsets.data() + first,
                    count, values.data() + first)));
        }
    }
    const sloppy::CellPath path = sloppy::chosen_cell_path();
    std::printf("%zu cells, %llu present over %d rounds, %s path\n", cells,
                static_cast<unsigned long long>(present), rounds,
                path == sloppy::CellPath::Neon    ? "neon"
                : path == sloppy::CellPath::Ssse3 ? "ssse3"
                                                  : "plain");
    return 0;
}
