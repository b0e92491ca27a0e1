"""Amounts as every locale writes them, read back with the options for real-world text.

The formats come from CLDR through Babel, a source independent of this package: currency
amounts in the standard and accounting formats (EUR, USD, JPY and the locale's own currency)
and plain decimals, each in Latin digits and, read with ``digits="any"``, in the locale's
own numbering systems. Each text must read as the amount that was formatted, as a person
reads it; the few misses are printed by kind.

Babel gives each numbering system's marks but writes Latin digits, so the digits of a
system are put in from the Unicode names of its script's digits.
"""

from __future__ import annotations

import math
import unicodedata
from collections import Counter
from decimal import Decimal

import pytest
from tumbol_columns import parse_column

babel = pytest.importorskip("babel", reason="the locale formats come from Babel (the test extra)")
from babel import Locale, localedata, numbers  # noqa: E402

CURRENCIES = ("EUR", "USD", "JPY")
# Each locale's currency formats take these in turn, so that each format meets every one:
# groups and a fraction, a leading zero, signs on both.
AMOUNTS = (Decimal("-1234567.89"), Decimal("0.99"), Decimal("-0.75"), Decimal("1234.5"))
DECIMALS = (Decimal("-1234.567"), Decimal("0.5"), Decimal("1234567.891"), Decimal("-42"))
OPTIONS = {"decimal": "auto", "scale": "suffix", "sign": True}
# The scripts of the CLDR numbering systems of decimal digits that locales use. Chinese
# "hanidec" is left out: its digits are ideographs, which Unicode does not count as decimal
# digits.
SCRIPTS = {
    "arab": "ARABIC-INDIC",
    "arabext": "EXTENDED ARABIC-INDIC",
    "adlm": "ADLAM",
    "beng": "BENGALI",
    "cakm": "CHAKMA",
    "deva": "DEVANAGARI",
    "gujr": "GUJARATI",
    "guru": "GURMUKHI",
    "hmnp": "NYIAKENG PUACHUE HMONG",
    "khmr": "KHMER",
    "knda": "KANNADA",
    "laoo": "LAO",
    "mlym": "MALAYALAM",
    "mong": "MONGOLIAN",
    "mtei": "MEETEI MAYEK",
    "mymr": "MYANMAR",
    "nkoo": "NKO",
    "olck": "OL CHIKI",
    "orya": "ORIYA",
    "tamldec": "TAMIL",
    "telu": "TELUGU",
    "thai": "THAI",
    "tibt": "TIBETAN",
    "vaii": "VAI",
}
NAMES = ("ZERO", "ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX", "SEVEN", "EIGHT", "NINE")
DIGITS = {
    system: str.maketrans(
        "0123456789", "".join(unicodedata.lookup(f"{script} DIGIT {n}") for n in NAMES)
    )
    for system, script in SCRIPTS.items()
}
RATE = 0.99


def locale_texts():
    """(text, amount, kind, numbering system) for every locale and format."""
    rows = []
    for name in localedata.locale_identifiers():
        locale = Locale.parse(name)
        own = numbers.get_territory_currencies(locale.territory) if locale.territory else []
        currencies = list(dict.fromkeys([*CURRENCIES, *own[:1]]))
        native = {locale.default_numbering_system, locale.other_numbering_systems.get("native")}
        for system in ["latn", *sorted(native & DIGITS.keys())]:
            digits = DIGITS.get(system, {})
            for k, currency in enumerate(currencies):
                precision = numbers.get_currency_precision(currency)
                for t, kind in enumerate(("standard", "accounting")):
                    amount = AMOUNTS[(k + t) % len(AMOUNTS)]
                    pattern = locale.currency_formats[kind]
                    text = pattern.apply(
                        amount,
                        locale,
                        currency=currency,
                        currency_digits=True,
                        numbering_system=system,
                    ).translate(digits)
                    rows.append((text, round(amount, precision), kind, system))
            for amount in DECIMALS:
                text = numbers.format_decimal(amount, locale=locale, numbering_system=system)
                text = text.translate(digits)
                rows.append((text, amount, "decimal", system))
    return rows


@pytest.fixture(scope="module")
def formatted():
    return locale_texts()


def kind_of_miss(got, want):
    if math.isnan(got):
        return "no number"
    if got == -want:
        return "sign"
    if want != 0 and got / want in (1e3, 1e6, 1e9):
        return "scaled"
    return "value"


def check_rate(rows, **options):
    got = list(parse_column([text for text, *_ in rows], **OPTIONS, **options))
    misses = [
        (kind_of_miss(value, float(amount)), kind, text, float(amount), value)
        for (text, amount, kind, _), value in zip(rows, got, strict=True)
        if value != float(amount)
    ]
    by_kind = Counter(miss[0] for miss in misses)
    print(f"{len(rows) - len(misses)} of {len(rows)} read right; misses by kind: {dict(by_kind)}")
    for miss in misses[:40]:
        print("   ", *miss)
    assert len(rows) > 1000
    assert len(misses) <= (1 - RATE) * len(rows), by_kind


def test_latin_digits_read_as_written(formatted):
    check_rate([row for row in formatted if row[3] == "latn"])


def test_native_digits_read_as_written(formatted):
    rows = [row for row in formatted if row[3] != "latn"]
    systems = {row[3] for row in rows}
    assert {"arab", "arabext", "deva", "beng"} <= systems
    assert all(unicodedata.digit(ch, None) is None for row in rows for ch in row[0] if ch.isascii())
    check_rate(rows, digits="any")
    # Under the default digits, only ASCII ones count: none of these texts has a number.
    plain = [row for row in rows if not any(ch.isascii() and ch.isdigit() for ch in row[0])]
    got = list(parse_column([text for text, *_ in plain], **OPTIONS))
    assert plain and all(math.isnan(value) for value in got)
