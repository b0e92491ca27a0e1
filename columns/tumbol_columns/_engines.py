"""parse_column for columns that an engine converts later: Polars expressions, Dask collections.

Each gives back the engine's own lazy object, which calls parse_column on every batch (a Polars
Series, a pandas partition) with the options given here. The options are checked now, on an
empty column, so that a wrong one fails where it was written rather than when the query runs.
"""

from __future__ import annotations

import functools
import sys
from typing import Any


def _converter(options: dict[str, Any]) -> Any:
    from . import parse_column

    return functools.partial(parse_column, **options)


def polars_expression(expression: Any, options: dict[str, Any]) -> Any:
    """A Float64 expression, elementwise, so that lazy schemas and streaming know it."""
    pl = sys.modules["polars"]
    convert = _converter(options)
    convert(pl.Series([], dtype=pl.String))
    return expression.map_batches(convert, return_dtype=pl.Float64, is_elementwise=True)


def dask_series(series: Any, options: dict[str, Any]) -> Any:
    """A lazy Series, partition by partition, with the same index and name."""
    convert = _converter(options)
    # `_meta` is the empty pandas Series that stands for every partition: converted, it is the
    # result's, of the dtype parse_column gives for that kind, with the index type and name.
    return series.map_partitions(convert, meta=convert(series._meta))


def deferred(values: Any, options: dict[str, Any]) -> Any:
    """The engine's lazy column for `values`, or None when `values` is not one of theirs."""
    library = type(values).__module__.partition(".")[0]
    if library == "polars":
        if isinstance(values, sys.modules["polars"].Expr):
            return polars_expression(values, options)
        return None
    if library == "dask":
        dd = sys.modules["dask.dataframe"]
        if isinstance(values, dd.Series):
            return dask_series(values, options)
    # Anything else (a Dask DataFrame is refused as every frame is) goes on to parse_column.
    return None
