"""Correct use of the engine modules, which mypy --strict and pyright must accept; it also runs,
with Polars, pandas and DuckDB (tests/engines/test_duckdb.py), and asserts what it made."""

from typing import Any, assert_type

import duckdb
import polars as pl
from tumbol_columns.duckdb import register
from tumbol_columns.pandas import SeriesAccessor
from tumbol_columns.polars import ExprNamespace, SeriesNamespace

expression = assert_type(ExprNamespace(pl.col("price")).parse(decimal=",", sign=True), pl.Expr)
series = assert_type(
    SeriesNamespace(pl.Series("price", ["2.5k"])).parse(scale="none", threads=1), pl.Series
)
connection = assert_type(
    register(duckdb.connect(), "parse_price", decimal="auto"), duckdb.DuckDBPyConnection
)
accessor: Any = SeriesAccessor(__import__("pandas").Series(["1,5"]))

frame = pl.DataFrame({"price": ["2,5k", "n/a"]}).select(expression)
assert frame["price"].to_list() == [2500.0, None]
assert series.to_list() == [2.5]
assert connection.sql("SELECT parse_price('1,5')").fetchall() == [(1.5,)]
assert accessor.parse(decimal=",").tolist() == [1.5]
