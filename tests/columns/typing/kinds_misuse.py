"""Misuse of parse_column's results that the checkers must catch now that they follow the
input's kind; tests/columns/test_columns_typing.py checks that mypy reports exactly the lines
marked. The file is never run."""

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
from tumbol_columns import parse_column

parse_column(pa.array(["1"])).to_pylistt()  # E: attr-defined
parse_column(pl.Series(["1"])).tolist()  # E: attr-defined
arrow_result: pa.DoubleArray = parse_column(pd.Series(["1"]))  # E: assignment
parse_column(np.array(["1"])).to_pylist()  # E: attr-defined
missing = missing = parse_column(["1"]).null_count  # E: attr-defined
text: str = parse_column(pd.Series(["1"]))  # E: assignment
