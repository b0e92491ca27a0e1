// Finding a text cell's bytes again, through a dictionary too, after its conversion.
#include "cell_text.hpp"

#include "blank_text.hpp"
#include "buffer_access.hpp"
#include "number_cells.hpp"

namespace columns {

namespace {

// The entry that dictionary cell `index` (counted from the buffers' start) refers to.
std::int64_t entry_at(const ChunkReader& reader, std::int64_t index) noexcept {
    switch (reader.layout) {
        case Layout::int8:
            return index_at<Layout::int8>(reader.values, index);
        case Layout::uint8:
            return index_at<Layout::uint8>(reader.values, index);
        case Layout::int16:
            return index_at<Layout::int16>(reader.values, index);
        case Layout::uint16:
            return index_at<Layout::uint16>(reader.values, index);
        case Layout::int32:
            return index_at<Layout::int32>(reader.values, index);
        case Layout::uint32:
            return index_at<Layout::uint32>(reader.values, index);
        case Layout::int64:
            return index_at<Layout::int64>(reader.values, index);
        default:
            return index_at<Layout::uint64>(reader.values, index);
    }
}

// The text of cell `i` of a text layout, or of the entry a dictionary cell refers to, in an
// array whose conversion found no fault; false for a null cell and any other layout.
bool text_at(const ChunkReader& reader, std::int64_t i, std::string_view& text) noexcept {
    const std::int64_t index = reader.offset + i;
    if (reader.validity != nullptr && !bit_at(reader.validity, index)) {
        return false;
    }
    if (reader.dictionary) {
        return text_at(reader.entries->source, entry_at(reader, index), text);
    }
    switch (reader.layout) {
        case Layout::utf8:
        case Layout::large_utf8: {
            const bool narrow = reader.layout == Layout::utf8;
            const std::int64_t first = narrow ? load<std::int32_t>(reader.values, index)
                                              : load<std::int64_t>(reader.values, index);
            const std::int64_t last = narrow ? load<std::int32_t>(reader.values, index + 1)
                                             : load<std::int64_t>(reader.values, index + 1);
            text = std::string_view(reader.data == nullptr ? "" : reader.data + first,
                                    static_cast<std::size_t>(last - first));
            return true;
        }
        case Layout::utf8_view: {
            const char* view = static_cast<const char*>(reader.values) + index * 16;
            const auto size = load<std::int32_t>(view, 0);
            if (size <= 12) {
                text = std::string_view(view + 4, static_cast<std::size_t>(size));
            } else {
                const auto buffer = load<std::int32_t>(view, 2);
                const auto start = load<std::int32_t>(view, 3);
                text = std::string_view(static_cast<const char*>(reader.variadic[buffer]) + start,
                                        static_cast<std::size_t>(size));
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

std::int64_t first_unread_text(const ChunkReader& reader, const std::uint8_t* validity,
                               std::int64_t bit, std::string_view& text) noexcept {
    for (std::int64_t i = 0; i < reader.length; ++i) {
        if (!bit_at(validity, bit + i) && text_at(reader, i, text) && !is_blank(text)) {
            return i;
        }
    }
    return -1;
}

}  // namespace columns
