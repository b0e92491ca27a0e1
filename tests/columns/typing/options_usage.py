"""Correct use of the reading options, which mypy --strict must accept; it also runs."""

from tumbol_columns import parse_column, parse_value

same: bool = parse_value(True, decimal="auto", scale="suffix", sign=True)
count: int = parse_value(12, decimal=",")
rate: float = parse_value(2.5, scale="none")
amount: int | float | None = parse_value("1.234,56", decimal="auto")
nothing: None = parse_value(b"12", sign=True)
native: int | float | None = parse_value("\u0661\u066b\u0665", decimal="auto", digits="any")
column = parse_column(["35,70", "(1,234)"], decimal=",", scale="suffix", sign=True, threads=1)

assert same is True and count == 12 and rate == 2.5 and amount == 1234.56 and nothing is None
assert native == 1.5
assert list(parse_column(["\u0967\u0968"], digits="any")) == [12.0]
assert list(column) == [35.7, -1.234]
