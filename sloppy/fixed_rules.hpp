// Reading rules fixed at compile time: one type per set of them, and the call that picks the
// type of a set known only at run time, so that each set gets a reader of its own.
#pragma once

#include "rules.hpp"

namespace sloppy {

// Reading rules as template arguments, so that a reader built for them has only the steps
// that they need.
template <ReadingRules::Decimal D, ReadingRules::Scale S, bool Sign, ReadingRules::Digits G,
          bool Exponent>
struct FixedRules {
    static constexpr ReadingRules rules{
        .decimal = D, .scale = S, .sign = Sign, .digits = G, .exponent = Exponent};
    // The same rules but the sign, which reads a text without a sign byte alike.
    using without_sign = FixedRules<D, S, false, G, Exponent>;
    // The same rules but for ASCII digits alone, which read a text of ASCII alike.
    using ascii_digits = FixedRules<D, S, Sign, ReadingRules::Digits::Ascii, Exponent>;
};

// f(FixedRules<...>{}) for the values of `rules`.
template <ReadingRules::Decimal D, ReadingRules::Scale S, bool Sign, ReadingRules::Digits G,
          class F>
decltype(auto) with_exponent(const ReadingRules& rules, F&& f) noexcept {
    return rules.exponent ? f(FixedRules<D, S, Sign, G, true>{})
                          : f(FixedRules<D, S, Sign, G, false>{});
}

template <ReadingRules::Decimal D, ReadingRules::Scale S, bool Sign, class F>
decltype(auto) with_digits(const ReadingRules& rules, F&& f) noexcept {
    using Digits = ReadingRules::Digits;
    return rules.digits == Digits::Any ? with_exponent<D, S, Sign, Digits::Any>(rules, f)
                                       : with_exponent<D, S, Sign, Digits::Ascii>(rules, f);
}

template <ReadingRules::Decimal D, ReadingRules::Scale S, class F>
decltype(auto) with_sign(const ReadingRules& rules, F&& f) noexcept {
    return rules.sign ? with_digits<D, S, true>(rules, f) : with_digits<D, S, false>(rules, f);
}

template <ReadingRules::Decimal D, class F>
decltype(auto) with_scale(const ReadingRules& rules, F&& f) noexcept {
    using Scale = ReadingRules::Scale;
    switch (rules.scale) {
        case Scale::Anywhere:
            return with_sign<D, Scale::Anywhere>(rules, f);
        case Scale::Suffix:
            return with_sign<D, Scale::Suffix>(rules, f);
        case Scale::None:
            break;
    }
    return with_sign<D, Scale::None>(rules, f);
}

template <class F>
decltype(auto) with_fixed_rules(const ReadingRules& rules, F&& f) noexcept {
    using Decimal = ReadingRules::Decimal;
    switch (rules.decimal) {
        case Decimal::Point:
            return with_scale<Decimal::Point>(rules, f);
        case Decimal::Comma:
            return with_scale<Decimal::Comma>(rules, f);
        case Decimal::Auto:
            break;
    }
    return with_scale<Decimal::Auto>(rules, f);
}

}  // namespace sloppy
