"""The ``tumbol`` accessor of pandas Series.

Importing this module registers it::

    import tumbol_columns.pandas

    frame["value"] = frame["price"].tumbol.parse(decimal="auto")

``series.tumbol.parse(**options)`` is ``parse_column(series, **options)``: a Series with the same
index and name, float64 (NaN where a cell holds no number) or, from a nullable dtype, Float64.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from . import parse_column

# pandas ships no types of its own (pandas-stubs does, apart), so it is typed Any here.
pd: Any = importlib.import_module("pandas")

if TYPE_CHECKING:
    from typing import Unpack

    from ._options import ColumnOptions

__all__ = ["SeriesAccessor"]


@pd.api.extensions.register_series_accessor("tumbol")
class SeriesAccessor:
    """``series.tumbol``: loosely written numbers of a Series, as float64."""

    def __init__(self, series: Any) -> None:
        self._series = series

    def parse(self, **options: Unpack[ColumnOptions]) -> Any:
        """``parse_column`` of the Series: same index and name, missing where there is no number."""
        return parse_column(self._series, **options)
