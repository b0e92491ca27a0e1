// The cell reader's lane steps under reading rules, one instantiation per set of them: the
// run of a decimal comma or an automatic decimal mark, the scale suffix after the run and the
// sign before it, read from the bytes around the run, over the sixteen lanes of a short cell
// or the 32 of a cell of 17 to 32 bytes; and, without the sign rule, a longer cell from sixteen
// of its bytes around its run's start and a screen of the rest. Where the lanes cannot tell,
// the reading is left unsettled for the full conversion.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "attributes.hpp"
#include "cell_lanes.hpp"
#include "decimal_mark.hpp"
#include "rules.hpp"
#include "rules_scale.hpp"

#if SLOPPY_CELL_VECTORS

namespace sloppy {
namespace {

// A cell's reading under reading rules from the vectors, or `settled` false where the cell
// holds what only the full conversion reads: a sign or currency text among wide characters, a
// mark after a wide character, a wide group mark or space that may go on the run, or a scale
// letter that a word or a wide character may follow.
struct RulesReading {
    CellReading reading;
    bool settled = true;
};

// What a longer cell holds beyond the sixteen of its bytes in the lanes, as far as their
// reading without the sign rule depends on it: whether bytes come after them, and a digit
// among those. A cell of up to sixteen bytes has nothing beyond them.
struct Beyond {
    bool after = false;
    bool digits_after = false;
};

// The lanes a run of a longer cell with bytes after the lanes may reach: the suffix and mark
// tests look up to two bytes past its end, which must lie among the sixteen.
constexpr unsigned window_run_end = 13;

// Whether a byte is an ASCII letter, and whether a wide space or apostrophe may start at
// it: U+00A0 (0xC2 0xA0 in UTF-8, 0xA0 in Latin-1), U+202F, U+2009 and U+2019 (0xE2 0x80 ...),
// given the byte after it. Other wide characters are neither.
constexpr bool is_ascii_letter(unsigned c) noexcept { return (c | 0x20U) - 'a' < 26; }
constexpr bool may_start_wide_space(unsigned c, unsigned next) noexcept {
    return c == 0xC2 || c == 0xA0 || (c == 0xE2 && next == 0x80);
}

// Whether a wide character that may go on a run may start at a byte 0x80 or above, given the
// byte after it: a wide space or apostrophe, U+066C, U+060C or U+2E41 (which group between
// digits), or U+066B (a decimal mark). A euro sign and most other wide characters end the run.
constexpr bool may_go_on_run(unsigned c, unsigned next) noexcept {
    return c == 0xA0 || (c == 0xC2 && next == 0xA0) || (c == 0xD8 && next == 0x8C) ||
           (c == 0xD9 && (next == 0xAB || next == 0xAC)) ||
           (c == 0xE2 && (next == 0x80 || next == 0xB9));
}

// The run `run` (from `start`) with its digits, its marks (at least one) and its commas, as the
// decimal mark that decimal_mark chooses for `D` reads it.
template <ReadingRules::Decimal D, class Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE LaneRun<Mask> marked_run(const std::uint8_t* lane, Mask run,
                                                                 Mask start, Mask run_digits,
                                                                 Mask run_marks,
                                                                 Mask run_commas) noexcept {
    const auto comma_count = static_cast<unsigned>(std::popcount(run_commas));
    const auto mark_count = static_cast<unsigned>(std::popcount(run_marks));
    // Digits after the last mark (all of them with none).
    const auto mark_end = static_cast<unsigned>(std::bit_width(run_marks));
    const auto after_last = static_cast<unsigned>(std::popcount(run_digits >> mark_end));
    const auto last_is_comma = [&]() noexcept {
        return ((run_commas >> (mark_end - 1)) & 1) != 0;  // with a mark, so mark_end >= 1
    };
    const DecimalMark mark =
        decimal_mark(D, comma_count, mark_count - comma_count, last_is_comma, [&]() noexcept {
            const auto before_first =
                static_cast<unsigned>(std::popcount(run_digits & (run_marks - 1)));
            return groups_thousands(before_first, after_last, lane[std::countr_zero(start)] == '0');
        });
    unsigned fraction_digits = 0;
    if (mark == DecimalMark::Comma) {
        fraction_digits =
            static_cast<unsigned>(std::popcount(run_digits & ~(run_commas ^ (run_commas - 1))));
    } else if (mark == DecimalMark::Last) {
        fraction_digits = after_last;
    }
    return {run, start, fraction_digits, run != 0 && mark != DecimalMark::Rejected, true};
}

// The run for a decimal comma or an automatic decimal mark (`D`): from the first digit, or
// mark right before a digit, through digits, marks right before a digit and, before the first
// mark, group spaces (`spaces`: the lanes of spaces and apostrophes) between a digit and
// exactly three. `lane` is the cell's bytes, NUL from its end on; `digits_after` whether
// digits follow the lanes.
template <ReadingRules::Decimal D, class Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE LaneRun<Mask> mark_run_lanes(const std::uint8_t* lane,
                                                                     Mask digits, Mask points,
                                                                     Mask commas, Mask spaces,
                                                                     bool digits_after) noexcept {
    constexpr LaneRun<Mask> unsettled{0, 0, 0, false, false};
    const Mask marks = points | commas;
    // Where digits follow the sixteen lanes of a longer cell, a space in lane 12 before three
    // digits may have a fourth past them; taken for a group space, it carries the run to lane
    // 15, which read_lanes leaves to the full conversion.
    const Mask group_spaces =
        spaces & (digits << 1) & (digits >> 1) & (digits >> 2) & (digits >> 3) & ~(digits >> 4);
    const Mask allowed = digits | (marks & digits >> 1) | group_spaces;
    Mask start = allowed & (Mask{0} - allowed);
    if (start != 1 && start != 0) {
        const unsigned before = lane[std::countr_zero(start) - 1];
        // A mark after a letter or a slash starts no run, «Rs.300», «B/.0.99»: it starts at
        // the digit after the mark. Which wide characters are letters only the full
        // conversion knows, and an Arabic decimal separator (0xD9 0xAB) may stand before a
        // digit.
        if ((start & marks) != 0 ? before >= 0x80 : before == 0xAB) {
            return unsettled;
        }
        if ((start & marks) != 0 && (is_ascii_letter(before) || before == '/')) {
            start <<= 1;
        }
    }
    Mask run = allowed & ~(allowed + start);
    // A space after the first mark groups nothing: the run ends there.
    const Mask first_mark = marks & run & (Mask{0} - (marks & run));
    const Mask late_spaces = group_spaces & run & ~(first_mark - 1);
    run &= (late_spaces & (Mask{0} - late_spaces)) - 1;
    const Mask run_digits = digits & run;
    const Mask run_marks = marks & run;
    const Mask run_commas = commas & run;
    if (run != 0) {
        // A group space the lanes cannot tell may go on the run: a space or apostrophe before
        // a digit where the fourth lane after it lies past the lanes and digits follow them;
        // or a wide space, group mark or decimal mark with a digit anywhere after it.
        const auto stop = static_cast<unsigned>(std::bit_width(run));
        const unsigned c = lane[stop];
        const bool unknown = digits_after && stop + 4 >= 16 && (digits >> (stop + 1) & 1) != 0;
        if ((run_marks == 0 && (c == ' ' || c == '\'') && unknown) ||
            (c >= 0x80 && may_go_on_run(c, lane[stop + 1]) &&
             ((digits >> stop) != 0 || digits_after))) {
            return unsettled;
        }
    }
    if (run_marks == 0) {
        // No mark, no decimal mark to choose.
        return {run, start, 0, run != 0, true};
    }
    return marked_run<D>(lane, run, start, run_digits, run_marks, run_commas);
}

// The common run for a decimal comma or an automatic decimal mark (`D`), as mark_run_lanes
// reads it, from a few mask tests: a run that starts at a digit with no byte 0xAB (the end of
// an Arabic decimal separator) before it and has no digit after it, in the lanes or beyond
// them, or no digit at all (one mark is read here, or two under the automatic mark; more by
// marked_run). Among the 32 lanes of TwoVectors, where text and several numbers are common, a
// digit after the run counts only where a group space may carry the run on to it. Where the
// cell holds more, `settled` is false and mark_run_lanes reads it.
template <ReadingRules::Decimal D, class Lanes, class Mask = typename Lanes::Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE LaneRun<Mask> plain_mark_run(const Lanes& lanes,
                                                                     const std::uint8_t* lane,
                                                                     Mask digits, Mask points,
                                                                     Mask commas,
                                                                     bool digits_after) noexcept {
    const Mask marks = points | commas;
    const Mask allowed = digits | (marks & digits >> 1);
    const Mask start = allowed & (Mask{0} - allowed);
    const Mask run = allowed & ~(allowed + start);
    const Mask run_marks = marks & run;
    // The lane right after the run: with no digit at or above it, no group space can go on.
    // Without a digit there is no run, and `start` and `end` are 0. One test of the bits that
    // make a cell other than plain, as a branch for each would follow the data.
    const Mask end = run + start;
    Mask later_digits = digits & (Mask{0} - end);
    if constexpr (std::is_same_v<Lanes, TwoVectors>) {
        // A space or apostrophe right before a digit after a run without marks, or a wide
        // character with a digit after it: mark_run_lanes tells whether a group space goes on.
        const Mask gaps =
            lanes.of_any(' ', '\'') & (digits >> 1) & (Mask{0} - Mask{run_marks == 0});
        later_digits = end & (gaps | (lanes.wide() & (Mask{0} - Mask{later_digits != 0})));
    }
    const Mask other = (start & ~digits) | (lanes.of(static_cast<char>(0xAB)) & (start >> 1)) |
                       later_digits | Mask{digits_after};
    if (other != 0) {
        return {0, 0, 0, false, false};
    }
    const Mask later_marks = run_marks & (run_marks - 1);  // those after the first
    if constexpr (D == ReadingRules::Decimal::Comma) {
        if (later_marks != 0) [[unlikely]] {
            return marked_run<D>(lane, run, start, digits & run, run_marks, commas & run);
        }
        // The one mark's digits, found whether there is one or not, so that no branch follows
        // the data.
        const unsigned after = lanes_below(end) - lanes_below(run_marks) - 1;
        return {run, start, (run_marks & commas) != 0 ? after : 0, run != 0, true};
    } else {
        // Two marks are read here too, as «$12,345.67» is common: the last is the decimal mark
        // where they differ, and both group where they are alike. More take marked_run.
        if ((later_marks & (later_marks - 1)) != 0) [[unlikely]] {
            return marked_run<D>(lane, run, start, digits & run, run_marks, commas & run);
        }
        // The last mark and the digits after it; none without a mark. Found whatever the
        // marks, and the decision made by masks, so that no branch follows the data.
        const Mask last = later_marks != 0 ? later_marks : run_marks;
        const auto after =
            static_cast<unsigned>(std::popcount(digits & run & (Mask{0} - (last << 1))));
        // groups_thousands from the masks: one mark groups with three digits after it and one
        // to three before, the first of them not 0 (the run starts at a digit).
        const bool groups = (end == last << 4) & (last < ((start & ~lanes.of('0')) << 4));
        const Mask run_commas = commas & run;
        const bool differ = (run_commas != 0) & (run_commas != run_marks);
        const bool decimal = ((later_marks == 0) & !groups) | differ;
        // A mask, not a choice, as GCC makes a branch of that.
        return {run, start, after & (0U - static_cast<unsigned>(decimal)), run != 0, true};
    }
}

// A scale letter right after the run or after one space, that no letter follows: its factor
// and the lane past the amount, or `settled` false where the lanes cannot tell.
struct Suffix {
    double factor = 1.0;
    unsigned end = 0;
    bool settled = true;
};

// What a byte after the run may start for suffix_after: a scale letter, a space before one,
// or a wide space (a lead byte of one); most bytes are none, and end the amount.
enum : std::uint8_t { after_letter = 1, after_space = 2, after_wide = 4, after_e = 8 };
constexpr auto after_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {'k', 'm', 'b', 't', 'K', 'M', 'B', 'T'}) {
        classes[static_cast<unsigned char>(c)] = after_letter;
    }
    classes[static_cast<unsigned char>(' ')] = after_space;
    classes[0xC2] = classes[0xA0] = after_wide;  // and 0xE2 0x80, tested apart
    classes[static_cast<unsigned char>('e')] = classes[static_cast<unsigned char>('E')] = after_e;
    return classes;
}();

// What a scale letter alone after the run makes of the amount, by byte: its factor and its one
// lane, or a factor of 1 and no lane for a byte that is no such letter.
struct LetterAlone {
    double factor = 1.0;
    unsigned size = 0;
};
constexpr auto letters_alone = [] {
    std::array<LetterAlone, 256> alone{};
    for (unsigned c = 0; c < alone.size(); ++c) {
        const LetterWords* const words = scale_letter_words(c);
        alone[c] = words != nullptr && words->alone != 0.0 ? LetterAlone{words->alone, 1}
                                                           : LetterAlone{1.0, 0};
    }
    return alone;
}();

// Where the amount ends right after the run, by the byte there (`need`) and the byte after it
// (`give`): one bit in both. A byte that starts nothing needs nothing of the next, but 0xE2
// needs it to be other than 0x80 (U+202F and U+2009 start so); a space, that no scale letter
// follows; a scale letter, that neither a letter nor a wide character follows. The lead bytes
// of U+00A0 and (with exponents) an e never end it here.
enum : std::uint8_t {
    ends_always = 1,
    before_no_scale = 2,
    before_no_letter = 4,
    before_no_80 = 8
};
template <bool Exponent>
constexpr auto ends_need = [] {
    std::array<std::uint8_t, 256> need{};
    for (unsigned c = 0; c < 256; ++c) {
        const unsigned kind = after_classes[c] & (Exponent ? 0xFFU : ~unsigned{after_e});
        need[c] = kind == after_letter  ? before_no_letter
                  : kind == after_space ? before_no_scale
                  : kind != 0           ? 0
                  : c == 0xE2           ? before_no_80
                                        : ends_always;
    }
    return need;
}();
constexpr auto ends_give = [] {
    std::array<std::uint8_t, 256> give{};
    for (unsigned next = 0; next < 256; ++next) {
        give[next] = static_cast<std::uint8_t>(
            ends_always | (after_classes[next] != after_letter ? before_no_scale : 0) |
            (next < 0x80 && !is_ascii_letter(next) ? before_no_letter : 0) |
            (next != 0x80 ? before_no_80 : 0));
    }
    return give;
}();

// The scale word among `words` whose first letter stands in lane `at`, as the full
// conversion matches it: the word's letters in either case, then no letter. A wide character
// after it, or (where bytes follow the lanes) a word that reaches lane `limit`, is left to the
// full conversion.
SLOPPY_ALWAYS_INLINE Suffix scale_word_at(const std::uint8_t* lane, unsigned stop, unsigned at,
                                          unsigned limit,
                                          std::span<const ScaleWord> words) noexcept {
    for (const ScaleWord& word : words) {
        const unsigned size = packed_size(word.rest);
        const unsigned after = at + 1 + size;
        if (after >= limit) {
            return Suffix{1.0, stop, false};
        }
        bool matches = true;
        for (unsigned i = 0; i < size && matches; ++i) {
            const unsigned c = lane[at + 1 + i];
            matches = c < 0x80 && (c | 0x20U) == ((word.rest >> (8 * i)) & 0xFFU);
        }
        if (matches) {
            const unsigned next = lane[after];
            if (next >= 0x80) {
                return Suffix{1.0, stop, false};
            }
            if (!is_ascii_letter(next)) {
                return Suffix{word.factor, after, true};
            }
        }
    }
    return Suffix{1.0, stop, true};
}

// `limit` is the lane from which the bytes are unknown (past those of `lane` where the cell
// ends within them). With `Exponent`, an e or E right after the run, which may start an
// exponent, is left to the full conversion too.
template <bool Exponent = false, class Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE Suffix suffix_after(const std::uint8_t* lane, Mask run,
                                                            unsigned limit) noexcept {
    const unsigned stop = mask_width(run);
    // The common ends first, with one test, as a branch for each would follow the data: a byte
    // that starts nothing, a wide character that is no space, a space before no scale letter,
    // or a scale letter alone (before no letter and no wide character).
    const unsigned c = lane[stop];
    const unsigned next = lane[stop + 1];
    if ((ends_need<Exponent>[c] & ends_give[next]) != 0) {
        const LetterAlone& alone = letters_alone[c];
        return Suffix{alone.factor, stop + alone.size, true};
    }
    // Without exponents, an e starts nothing.
    const unsigned first = after_classes[c] & (Exponent ? 0xFFU : ~unsigned{after_e});
    if (first == after_e) {
        return Suffix{1.0, stop, false};
    }
    unsigned at = stop;
    if (c == ' ') {
        ++at;
    } else if (may_start_wide_space(c, next)) {
        return Suffix{1.0, stop, false};
    }
    // A scale letter, as the tests above leave no other byte here.
    const LetterWords* const words = scale_letter_words(lane[at]);
    if (words == nullptr) [[unlikely]] {
        return Suffix{1.0, stop, true};
    }
    const LetterWords& letter = *words;
    if (const unsigned second = lane[at + 1]; at + 1 < limit && second < 0x80) {
        // The common cases: the letter alone, which no longer word can match, or before a
        // letter that no word of it has second.
        if (!is_ascii_letter(second)) {
            return letter.alone != 0.0 ? Suffix{letter.alone, at + 1, true}
                                       : Suffix{1.0, stop, true};
        }
        if ((letter.seconds >> ((second | 0x20U) - 'a') & 1U) == 0) {
            return Suffix{1.0, stop, true};
        }
    }
    return scale_word_at(lane, stop, at, limit, letter.words);
}

// The lanes that may hold a sign: '-', '(' or 0x88, the middle byte of U+2212 in UTF-8 (which a
// few other characters share). A cell with none reads alike with the sign rule or without.
template <class Lanes>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE typename Lanes::Mask sign_lanes(
    const Lanes& lanes) noexcept {
    return lanes.of_any('-', '(', static_cast<char>(0x88));
}

struct SignReading {
    bool negative = false;
    bool settled = true;
};

// Whether a currency code or abbreviation ends before lane `at`, as the full conversion tells
// it: three or four ASCII letters and points, the first a capital, after no letter, digit or
// point («EUR-5»); -1 where a wide character stands before it, which only the full conversion
// reads.
SLOPPY_ALWAYS_INLINE int currency_code_before(const std::uint8_t* lane, unsigned at) noexcept {
    unsigned letters = 0;
    unsigned first = at;
    for (; at != 0; --at) {
        const unsigned c = lane[at - 1];
        if (c == '.') {
            continue;
        }
        if (!is_ascii_letter(c) || letters == 4) {
            break;
        }
        ++letters;
        first = at - 1;
    }
    if (letters < 3 || lane[first] - 'A' >= 26) {
        return 0;
    }
    if (first == 0) {
        return 1;
    }
    const unsigned c = lane[first - 1];
    if (c >= 0x80) {
        return -1;
    }
    return static_cast<int>(!is_ascii_letter(c) && c - '0' >= 10 && c != '.');
}

// What stands around the amount, as the full conversion reads the sign rule: before the run,
// past currency text (spaces, dollar signs, points, slashes and up to four letters), a minus
// sign with no letter or digit before it (but a currency code), unless the text has letters
// and a letter follows the amount («-Xmx4g»), or an opening parenthesis; after the amount,
// past currency text again (no slash), a closing parenthesis, or a minus sign that no letter
// or digit follows. A wide character where the reading depends on it is left to the full
// conversion. `amount` is the suffix where the scale rule (`S`) looked for it.
template <ReadingRules::Scale S, class Lanes, class Mask = typename Lanes::Mask>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE SignReading sign_around(const Lanes& lanes,
                                                                const std::uint8_t* lane,
                                                                Mask digits,
                                                                const LaneRun<Mask>& run,
                                                                Suffix amount) noexcept {
    constexpr SignReading unsettled{false, false};
    constexpr SignReading positive{false, true};
    const Mask minus_lanes = lanes.of_any('-', static_cast<char>(0x88));
    const bool signs_before = ((minus_lanes | lanes.of('(')) & (run.start - 1)) != 0;
    const Mask from_stop = ~((Mask{1} << mask_width(run.lanes)) - 1);
    if (!signs_before && (minus_lanes & from_stop) == 0) {
        return positive;
    }
    if constexpr (S != ReadingRules::Scale::Suffix) {
        amount = suffix_after(lane, run.lanes, Lanes::lane_bytes);
        if (!amount.settled) {
            return unsettled;
        }
    }
    bool parenthesis = false;
    if (signs_before) {
        auto at = static_cast<unsigned>(std::countr_zero(run.start));
        unsigned letters = 0;
        for (; at != 0; --at) {
            const unsigned c = lane[at - 1];
            if (c >= 0x80) {
                return unsettled;
            }
            if (is_ascii_letter(c) ? ++letters > 4 : c != ' ' && c != '$' && c != '.' && c != '/') {
                break;
            }
        }
        const unsigned before = at == 0 ? 0 : lane[at - 1];
        if (before == '-') {
            const unsigned next = lane[amount.end];
            if (letters != 0 && next >= 0x80) {
                return unsettled;
            }
            if (letters == 0 || !is_ascii_letter(next)) {
                const unsigned previous = at >= 2 ? lane[at - 2] : 0;
                if (previous >= 0x80) {
                    return unsettled;
                }
                const int code = is_ascii_letter(previous) || previous - '0' < 10
                                     ? currency_code_before(lane, at - 1)
                                     : 1;
                if (code != 0) {
                    return code > 0 ? SignReading{true, true} : unsettled;
                }
            }
        }
        parenthesis = before == '(';
    }
    if (!parenthesis) {
        // Only a minus sign after the amount may make it negative, and none does where a
        // letter or digit follows the last («1990-2000»), whatever stands between.
        const Mask after = minus_lanes & ~((Mask{1} << amount.end) - 1);
        if (after == 0 || ((digits | lanes.ascii_letters()) >> (mask_width(after) - 1) >> 1) != 0) {
            return positive;
        }
    }
    auto at = amount.end;
    for (unsigned letters = 0;; ++at) {
        const unsigned c = lane[at];
        if (c >= 0x80) {
            return unsettled;
        }
        if (is_ascii_letter(c) ? ++letters > 4 : c != ' ' && c != '$' && c != '.') {
            break;
        }
    }
    if (lane[at] == ')') {
        return {parenthesis, true};
    }
    if (lane[at] != '-') {
        return positive;
    }
    const Mask later = ~((Mask{2} << at) - 1);
    if ((lanes.wide() & later) != 0) {
        return unsettled;
    }
    return {((digits | lanes.ascii_letters()) & later) == 0, true};
}

// The reading of a cell's lanes under `Rules`: a short cell's (OneVector) or a cell's of up to
// 32 bytes (TwoVectors). With `Window` (rules without the sign rule), `lanes` are sixteen of
// a longer cell that hold the start of its run, and `beyond` says what its other bytes hold:
// the run must end by lane `window_run_end` where bytes follow, and the factor of scale
// letters anywhere is left to the caller, who sees the whole text.
template <class Rules, bool Window = false, class Lanes>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE RulesReading read_lanes(const Lanes& lanes,
                                                                Beyond beyond = {}) noexcept {
    using Mask = typename Lanes::Mask;
    constexpr ReadingRules rules = Rules::rules;
    using Decimal = ReadingRules::Decimal;
    using Scale = ReadingRules::Scale;
    constexpr RulesReading unsettled{{}, false};
    constexpr bool pair = std::is_same_v<Lanes, TwoVectors>;
    static_assert(!(Window && pair));
    // The lanes as bytes too, NUL from the cell's end on, for the few looked at one by one.
    alignas(16) std::uint8_t lane[Lanes::lane_bytes];
    lanes.store(lane);
    const Mask digits = lanes.digits();
    const Mask points = lanes.of('.');
    const Mask commas = lanes.of(',');
    LaneRun<Mask> run;
    if constexpr (rules.decimal == Decimal::Point) {
        run = point_run(digits, points, commas);
    } else {
        run =
            plain_mark_run<rules.decimal>(lanes, lane, digits, points, commas, beyond.digits_after);
        if (!run.settled) [[unlikely]] {
            run = mark_run_lanes<rules.decimal>(lane, digits, points, commas,
                                                lanes.of_any(' ', '\''), beyond.digits_after);
            if (!run.settled) {
                return unsettled;
            }
        }
    }
    if constexpr (Window) {
        static_assert(!rules.sign);
        // A run that starts past the lanes, or may go on past them.
        if (run.lanes == 0 ||
            (beyond.after && static_cast<unsigned>(std::bit_width(run.lanes)) > window_run_end)) {
            return unsettled;
        }
    }
    if constexpr (pair) {
        if (!spans_sixteen(run)) [[unlikely]] {
            return unsettled;
        }
    }

    if constexpr (rules.exponent && rules.scale != Scale::Suffix) {
        // An e or E right after the run may start an exponent, which only the full conversion
        // reads; without one, the cell reads alike with exponents or without. (The suffix
        // rule's test of that byte below looks for it too.)
        if ((lanes.letters_of('e') & (run.lanes + run.start)) != 0) {
            return unsettled;
        }
    }

    double factor = 1.0;
    Suffix amount;  // the suffix, where it was looked for
    if constexpr (rules.scale == Scale::Anywhere && !Window) {
        factor = lanes.scale_anywhere();
    } else if constexpr (rules.scale == Scale::Suffix) {
        // Looked for without a run too, which then reads the cell's first bytes and gives no
        // number whatever it finds: a branch on the run would follow the data.
        amount = suffix_after<rules.exponent>(lane, run.lanes,
                                              Window && beyond.after ? 16 : Lanes::lane_bytes);
        if (!amount.settled) {
            return unsettled;
        }
        factor = amount.factor;
    }
    const double number =
        run_value(lanes.value(digits & run.lanes, run.start), run.fraction_digits) * factor;

    if constexpr (rules.sign) {
        if (run.present) {
            const SignReading sign = sign_around<rules.scale>(lanes, lane, digits, run, amount);
            if (!sign.settled) {
                return unsettled;
            }
            // 0 - x is -x for any x but zero, which stays +0: the sign never makes -0.
            return {{sign.negative ? 0.0 - number : number, true}, true};
        }
    }
    return {{number, run.present}, true};
}

// The same for the `n` bytes of a cell held in `bytes`, lanes from `n` on holding anything
// (which are then made NUL), or with `Window` the sixteen bytes of a longer cell.
template <class Rules, bool Window = false>
SLOPPY_CELL_TARGET SLOPPY_ALWAYS_INLINE RulesReading read_vector(CellVector bytes, std::size_t n,
                                                                 Beyond beyond = {}) noexcept {
    if constexpr (!Window) {
        bytes = cell_lanes(bytes, n);  // sixteen of a longer cell are all its own
    }
    return read_lanes<Rules, Window>(OneVector{bytes}, beyond);
}

}  // namespace
}  // namespace sloppy

#endif
