"""The ``tumbol`` namespace of Polars expressions and Series.

Importing this module registers it::

    import polars as pl
    import tumbol_columns.polars

    frame.with_columns(value=pl.col("price").tumbol.parse(decimal=","))
    frame["price"].tumbol.parse()

``expr.tumbol.parse(**options)`` is ``parse_column(expr, **options)``: a Float64 expression,
elementwise, that converts each batch with ``parse_column``; ``series.tumbol.parse(**options)``
is ``parse_column(series, **options)``, a Float64 Series of the same name.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import polars as pl

from . import parse_column

if TYPE_CHECKING:
    from typing import Unpack

    from ._options import ColumnOptions

__all__ = ["ExprNamespace", "SeriesNamespace"]


@pl.api.register_expr_namespace("tumbol")
class ExprNamespace:
    """``pl.col(...).tumbol``: loosely written numbers of a text column, as Float64."""

    def __init__(self, expr: pl.Expr) -> None:
        self._expr = expr

    def parse(self, **options: Unpack[ColumnOptions]) -> pl.Expr:
        """A Float64 expression of the numbers in each cell; null where there is none."""
        result: pl.Expr = parse_column(self._expr, **options)
        return result


@pl.api.register_series_namespace("tumbol")
class SeriesNamespace:
    """``series.tumbol``: loosely written numbers of a text Series, as Float64."""

    def __init__(self, series: pl.Series) -> None:
        self._series = series

    def parse(self, **options: Unpack[ColumnOptions]) -> pl.Series:
        """A Float64 Series of the same name; null where a cell holds no number."""
        result: pl.Series = parse_column(self._series, **options)
        return result
