// Which of a number run's marks is its decimal mark, under a decimal comma or an automatic
// decimal mark: one decision for the scalar run reader and the short cells' lane reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules.hpp"

namespace sloppy {

enum class DecimalMark : std::uint8_t {
    None,      // every mark groups
    Comma,     // the one comma
    Last,      // the last mark, which occurs once
    Rejected,  // two decimal marks: no number
};

// Whether a run with one mark groups thousands by it: three digits after it, one to three
// before it and no leading zero («1,234», «Rp 31.500», but «35,70» and «0.500» not).
constexpr bool groups_thousands(std::size_t digits_before, std::size_t digits_after,
                                bool leading_zero) noexcept {
    // Bitwise, so that the lane reader's test takes no branch.
    return (digits_after == 3) & (digits_before - 1 < 3) & !leading_zero;
}

// The decimal mark of a run with `commas` commas and `points` points. `last_is_comma()`
// (asked only for a run with both marks) tells whether the last mark is a comma, and
// `groups()` (asked only for a run with one mark) whether that mark groups thousands.
template <class LastIsComma, class Groups>
constexpr DecimalMark decimal_mark(ReadingRules::Decimal decimal, std::size_t commas,
                                   std::size_t points, LastIsComma last_is_comma,
                                   Groups groups) noexcept {
    if (decimal == ReadingRules::Decimal::Comma) {
        // A second comma, as two points do, leaves no number.
        return commas > 1    ? DecimalMark::Rejected
               : commas == 1 ? DecimalMark::Comma
                             : DecimalMark::None;
    }
    if (commas != 0 && points != 0) {
        // Both marks: the last is the decimal mark («1.234,56», «1,234.56») and occurs once.
        return (last_is_comma() ? commas : points) > 1 ? DecimalMark::Rejected : DecimalMark::Last;
    }
    if (commas + points == 1) {
        return groups() ? DecimalMark::None : DecimalMark::Last;
    }
    return DecimalMark::None;  // no mark, or one repeated: it groups
}

}  // namespace sloppy
