// What bench/neon/count.sh counts, as many times over as the last argument says (the count for
// two rounds less that for one is the cost of one, free of start-up and set-up):
//   count_driver cells FILE ROUNDS   the core's block reader over a column of cells (one a
//                                    line of FILE), 64 a call, as tumbol_columns reads an
//                                    Arrow string column
//   count_driver text BYTES ROUNDS   the conversion of a text of BYTES bytes of prose holding
//                                    one euro sign, its number at the end: the survey kernel's
//                                    work
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sloppy/cell_reader.hpp"
#include "sloppy/kernels/dispatch.hpp"
#include "sloppy/sloppy_text.hpp"
#include "sloppy/survey.hpp"

namespace {

int read_column(const char* file, int rounds) {
    std::ifstream in(file);
    std::string data;
    std::vector<std::int32_t> offsets = {0};
    for (std::string line; std::getline(in, line);) {
        data += line;
        offsets.push_back(static_cast<std::int32_t>(data.size()));
    }
    const std::size_t cells = offsets.size() - 1;
    std::vector<double> values(cells);
    std::uint64_t present = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t first = 0; first < cells; first += 64) {
            const std::size_t count = cells - first < 64 ? cells - first : 64;
            const std::uint64_t bits = sloppy::read_cells<std::int32_t>(
                data.data(), static_cast<std::int64_t>(data.size()), offsets.data() + first, count,
                values.data() + first);
            present += static_cast<std::uint64_t>(__builtin_popcountll(bits));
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

int convert_text(std::size_t bytes, int rounds) {
    std::string text;
    while (text.size() + 40 < bytes) {
        text += "Ship it to the door, with care, for you. ";
    }
    text += "\xE2\x82\xAC";  // one euro sign
    text.resize(bytes - 6, ' ');
    text += "123.45";
    double sum = 0.0;
    for (int round = 0; round < rounds; ++round) {
        sum += sloppy::convert_sloppy_text(text).real;
    }
    std::printf("%zu bytes, sum %.2f over %d rounds, %s kernel\n", text.size(), sum, rounds,
                sloppy::chosen_kernel().name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: count_driver cells FILE ROUNDS | text BYTES ROUNDS\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int rounds = std::atoi(argv[3]);
    if (mode == "cells") {
        return read_column(argv[2], rounds);
    }
    return convert_text(static_cast<std::size_t>(std::atol(argv[2])), rounds);
}
