"""parse_column's result types follow the kind of column it is given: mypy --strict and pyright
must accept every line (tests/columns/test_columns_typing.py), and the file also runs."""

from typing import Any, assert_type

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
from numpy.typing import NDArray
from tumbol_columns import TUMBOL_RULES, parse_column, parse_value

arrow = assert_type(parse_column(pa.array(["1", "2k"])), pa.DoubleArray)
chunked = assert_type(
    parse_column(pa.chunked_array([["1"], ["2k"]])), "pa.ChunkedArray[pa.DoubleScalar]"
)
polars = assert_type(parse_column(pl.Series("p", ["1", "2k"])), pl.Series)
pandas = assert_type(parse_column(pd.Series(["1", "2k"])), "pd.Series[float]")
numpy = assert_type(parse_column(np.array(["1", "2k"])), NDArray[np.float64])
listed = assert_type(parse_column(["1", "2k", None, 3]), NDArray[np.float64])
paired = assert_type(parse_column(("1", "2k")), NDArray[np.float64])
generated = assert_type(parse_column(c for c in ["1", "2k"]), NDArray[np.float64])
options = assert_type(
    parse_column(["2e3", "3"], strict=True, exponent=False, errors="coerce"), NDArray[np.float64]
)
tumbols = assert_type(parse_value("1e5", **TUMBOL_RULES), int | float | None)


# Columns typed with Any type arguments, as annotations without them are, keep their kinds.
def any_series(prices: "pd.Series[Any]") -> "pd.Series[float]":
    return parse_column(prices)


def any_array(prices: "pa.Array[Any]") -> pa.DoubleArray:
    return parse_column(prices)


def any_chunked(prices: "pa.ChunkedArray[Any]") -> "pa.ChunkedArray[pa.DoubleScalar]":
    return parse_column(prices)


def any_ndarray(cells: "np.ndarray[Any, Any]") -> NDArray[np.float64]:
    return parse_column(cells)


def add_value(frame: pa.RecordBatch, price: "pa.Array[Any]") -> pa.RecordBatch:
    return frame.append_column("value", parse_column(price))


lazy = pl.LazyFrame({"price": ["1", "2k"]}).with_columns(
    value=pl.col("price").map_batches(parse_column, pl.Float64, is_elementwise=True)
)

assert arrow.to_pylist() == [1.0, 2000.0]
assert chunked.to_pylist() == [1.0, 2000.0]
assert polars.to_list() == [1.0, 2000.0] and pandas.tolist() == [1.0, 2000.0]
assert numpy.tolist() == listed.tolist()[:2] == paired.tolist() == generated.tolist()
assert np.isnan(options[0]) and options[1] == 3.0  # «2e3» without exponents, strict: missing
assert tumbols == 1 and any_series(pd.Series(["-5"])).tolist() == [-5.0]
assert any_array(pa.array(["1"])).to_pylist() == any_chunked(pa.chunked_array([["1"]])).to_pylist()
assert any_ndarray(np.array(["3"])).tolist() == [3.0]
batch = pa.record_batch({"price": ["4"]})
assert add_value(batch, pa.array(["4"])).column("value").to_pylist() == [4.0]
assert lazy.collect()["value"].to_list() == [1.0, 2000.0]
