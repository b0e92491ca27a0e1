"""Misuse of the engine modules that mypy and pyright must catch on exactly the lines marked;
tests/columns/test_engine_modules.py checks it. The file is never run."""

import duckdb
import polars as pl
from tumbol_columns.duckdb import register
from tumbol_columns.polars import ExprNamespace, SeriesNamespace
from tumbol_columns.spark import parse_udf

ExprNamespace(pl.col("price")).parse(decimal="x")  # E: arg-type
ExprNamespace(pl.col("price")).parse(dots=",")  # E: call-arg
ExprNamespace(pl.Series(["1"]))  # E: arg-type
SeriesNamespace(pl.Series(["1"])).parse(sign="yes")  # E: arg-type
text: pl.Series = ExprNamespace(pl.col("price")).parse()  # E: assignment
register(duckdb.connect(), scale="prefix")  # E: arg-type
register("tumbol.db")  # E: arg-type
parse_udf(threads="2")  # E: arg-type
