"""A PySpark UDF that reads loosely written numbers, a batch of rows at a time.

::

    from tumbol_columns.spark import parse_udf

    parse = parse_udf(decimal="auto")
    frame.withColumn("value", parse("price"))

``parse_udf`` gives the fastest kind of vectorised UDF the running PySpark has: an Arrow UDF
(``pyspark.sql.functions.arrow_udf``, Spark 4.1 and later), which hands over pyarrow arrays,
or else a pandas UDF. Either returns ``DoubleType``, null where a cell holds no number, and
needs ``tumbol`` and pyarrow in the Python of Spark's workers.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from . import parse_column

if TYPE_CHECKING:
    from typing import Unpack

    from pyspark.sql._typing import UserDefinedFunctionLike

    from ._options import ColumnOptions

__all__ = ["parse_udf"]


def parse_udf(**options: Unpack[ColumnOptions]) -> UserDefinedFunctionLike:
    """A ``DoubleType`` UDF of one string column: ``parse_column`` with `options` per batch.

    The options are checked here, before any task runs.
    """
    from pyspark.sql import functions as F
    from pyspark.sql.types import DoubleType

    make = getattr(F, "arrow_udf", None)
    if make is not None:
        # Neither pyarrow nor pandas ships types of its own.
        pa: Any = importlib.import_module("pyarrow")

        parse_column(pa.array([], pa.string()), **options)

        def parse_arrow(cells: Any) -> Any:
            return parse_column(cells, **options)

        # Spark picks the kind of UDF from the hints, which must be the classes themselves.
        parse_arrow.__annotations__ = {"cells": pa.Array, "return": pa.Array}
        udf: UserDefinedFunctionLike = make(parse_arrow, DoubleType())
        return udf

    pd: Any = importlib.import_module("pandas")
    parse_column(pd.Series([], dtype=object), **options)

    def parse_pandas(cells: Any) -> Any:
        return parse_column(cells, **options)

    parse_pandas.__annotations__ = {"cells": pd.Series, "return": pd.Series}
    from pyspark.sql.pandas.functions import pandas_udf

    # The kind comes from the hints set above, which the overloads of pandas_udf cannot see.
    make_pandas: Any = pandas_udf
    made: UserDefinedFunctionLike = make_pandas(parse_pandas, DoubleType())
    return made
