"""Typical uses of tumbol that must type-check under `mypy --strict` and pyright's strict mode.

Each `assert_type` states what a reader of the stubs should expect; the plain asserts check that
the module really behaves that way when the file runs.
"""

from decimal import Decimal
from typing import assert_type

import tumbol


class Price(float):
    pass


# Numbers come back as the very same object, with their own type.
flag = assert_type(tumbol.parse(True), bool)
count = assert_type(tumbol.parse(7), int)
ratio = assert_type(tumbol.parse(0.25), float)
price = assert_type(tumbol.parse(Price(9.5)), Price)
assert flag is True and count == 7 and ratio == 0.25 and type(price) is Price

# Text gives the number it holds, or None.
revenue = assert_type(tumbol.parse("$1.25M"), int | float | None)
assert revenue == 1_250_000 and type(revenue) is int

# Other objects that can never be a number give None.
assert assert_type(tumbol.parse(None), None) is None
assert assert_type(tumbol.parse(b"12"), None) is None
assert assert_type(tumbol.parse(Decimal("1.5")), None) is None


# A value whose static type mixes numbers and text: numbers keep their type in the union.
def clean(cell: int | str) -> int | float | None:
    return assert_type(tumbol.parse(cell), int | float | None)


def keep_missing(cell: int | None) -> int | None:
    return assert_type(tumbol.parse(input=cell), int | None)


def keep_missing_price(cell: Price | None) -> Price | None:
    return assert_type(tumbol.parse(cell), Price | None)


def ratio_or_missing(cell: float | None) -> float | None:
    return assert_type(tumbol.parse(cell), float | None)


def count_or_raw(cell: int | bytes) -> int | None:
    return assert_type(tumbol.parse(cell), int | None)


def text_or_missing(cell: str | None) -> int | float | None:
    return assert_type(tumbol.parse(cell), int | float | None)


assert clean("2.5k") == 2500 and clean(3) == 3 and keep_missing(None) is None
assert type(keep_missing_price(Price(1.5))) is Price and keep_missing_price(None) is None
assert ratio_or_missing(0.5) == 0.5 and ratio_or_missing(None) is None
assert count_or_raw(4) == 4 and count_or_raw(b"4") is None
assert text_or_missing("1,5") == 15 and text_or_missing(None) is None


# A plain `object` may hold a number at run time, so its result is the widest one.
def anything(cell: object) -> int | float | None:
    return tumbol.parse(cell)


assert anything(2.5) == 2.5 and anything([1]) is None


# Narrowing the optional result is all a caller needs before doing arithmetic.
def total(cells: list[str]) -> float:
    result = 0.0
    for cell in cells:
        value = tumbol.parse(cell)
        if value is not None:
            result += value
    return result


assert total(["1,000", "n/a", "2.5k"]) == 3500.0

# The module object behind tumbol.sloppy_number has the same parse and its own __all__.
inner = tumbol.sloppy_number
assert assert_type(inner.parse("5k"), int | float | None) == 5000
assert assert_type(inner.parse(5), int) == 5
assert_type(inner.__all__, list[str])
assert_type(tumbol.__all__, list[str])
assert inner.__name__ == "sloppy_number" and inner.__all__ == ["parse"]
