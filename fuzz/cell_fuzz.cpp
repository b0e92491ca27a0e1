// libFuzzer target: the short-cell reader against convert_sloppy_text, which it must match
// exactly, value and presence, on every text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sloppy/cell_reader.hpp"
#include "sloppy/sloppy_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Copied into a buffer of exactly its size, so that any read past the text is seen.
    char* copy = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) {
        std::memcpy(copy, data, size);
    }
    const std::string_view text(copy, size);
    const sloppy::SloppyOutcome outcome = sloppy::convert_sloppy_text(text);
    const sloppy::CellReading reading = sloppy::read_cell(text);
    const bool present = outcome.kind != sloppy::SloppyOutcome::Kind::NoNumber;
    if (reading.present != present ||
        (present && std::memcmp(&reading.value, &outcome.real, 8) != 0)) {
        std::fprintf(stderr,
                     "read_cell %.17g (present %d), convert_sloppy_text %.17g (present %d)\n",
                     reading.value, reading.present, outcome.real, present);
        std::abort();
    }
    // The padded entry, with padding that would change the answer if it were read as text.
    char* padded = static_cast<char*>(std::malloc(size + 16));
    if (size != 0) {
        std::memcpy(padded, data, size);
    }
    std::memcpy(padded + size, "9k.,M9b.1,5K9m.B", 16);
    const sloppy::CellReading padded_reading =
        sloppy::read_cell_padded(std::string_view(padded, size));
    if (padded_reading.present != present ||
        (present && std::memcmp(&padded_reading.value, &outcome.real, 8) != 0)) {
        std::fprintf(stderr, "read_cell_padded %.17g (present %d), convert_sloppy_text %.17g\n",
                     padded_reading.value, padded_reading.present, outcome.real);
        std::abort();
    }
    std::free(padded);
    std::free(copy);
    return 0;
}
