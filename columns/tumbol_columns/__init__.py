"""Whole columns of loosely written numbers, converted in C++ to float64.

``parse_column(values)`` gives, for each cell, the number a person reads in it as a float, or a
missing value where it holds none or the cell is null. ``parse_value(value)`` reads one value.
By default both read decimal marks as each text uses them (``decimal="auto"``), k, m and b only
right after the number (``scale="suffix"``), minus signs (``sign=True``) and exponents
(``exponent=True``); ``TUMBOL_RULES`` spells out ``tumbol.parse``'s own reading, with which
``parse_value`` is exactly ``tumbol.parse``. ``digits="any"`` reads the digits of every script,
``strict=True`` refuses texts with digits outside their number, and ``errors="raise"`` raises
for a text without one. It reads Arrow columns (anything with the Arrow PyCapsule interface:
pyarrow, Polars, pandas, DuckDB...), NumPy arrays and plain Python sequences, and answers in the
caller's own kind of column. No data-frame library is imported unless the caller's data comes
from it.
"""

from __future__ import annotations

import sys
from collections.abc import Generator, Iterable, Sequence
from typing import TYPE_CHECKING, Any, Final, TypedDict, TypeVar, overload

import tumbol as _tumbol

from . import _native
from ._kinds import (
    _NUMPY_MISSING,
    _arrow,
    _dates_refused,
    _from_library,
    _not_a_column,
    _number_buffer,
    _numpy,
    _numpy_values,
    _pandas,
    _pyarrow_array,
    _pyarrow_chunked,
    _refuse_tables,
)
from ._native import ParsedColumn

if TYPE_CHECKING:
    from typing import Unpack

    import numpy as np
    import pandas as pd
    import polars as pl
    import pyarrow as pa
    from numpy.typing import NDArray

    from ._options import ColumnOptions, ReadingOptions, _Decimal, _Digits, _Errors, _Scale

__all__ = ["TUMBOL_RULES", "ParsedColumn", "parse_column", "parse_value"]

# The accepted option values, as the native side defines them.
DECIMALS: tuple[str, ...] = _native.DECIMALS
SCALES: tuple[str, ...] = _native.SCALES
DIGITS: tuple[str, ...] = _native.DIGITS
ERRORS: tuple[str, ...] = _native.ERRORS


class _Rules(TypedDict):
    decimal: _Decimal
    scale: _Scale
    sign: bool
    exponent: bool


# tumbol.parse's own reading: with these options parse_value is exactly tumbol.parse, and
# parse_column gives float() of it for each cell.
TUMBOL_RULES: Final[_Rules] = {
    "decimal": ".",
    "scale": "anywhere",
    "sign": False,
    "exponent": False,
}

_Number = TypeVar("_Number", bound=int | float)

# The distribution's version, read from its metadata when first asked for: importing
# importlib.metadata costs more than the rest of this module.
__version__: str


def __getattr__(name: str) -> object:
    if name == "__version__":
        from importlib.metadata import version

        found = globals()["__version__"] = version("tumbol")
        return found
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    # The module's own names, without what it imports for itself.
    names = {name for name in globals() if name.startswith("__") and name.endswith("__")}
    return sorted(names | {*__all__, "DECIMALS", "SCALES", "__version__"})


def _threads(threads: object) -> int:
    """The thread count for the native side: 0 lets it choose."""
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be None or an int, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    if threads > sys.maxsize:
        raise ValueError(f"threads must be at most {sys.maxsize}, not {threads}")
    return threads


# As for tumbol.parse: a number comes back as the very same object, text gives the number it
# holds or None, and types that can never hold a number give None.
@overload
def parse_value(value: _Number, /, **options: Unpack[ReadingOptions]) -> _Number: ...
@overload
def parse_value(value: str, /, **options: Unpack[ReadingOptions]) -> int | float | None: ...
@overload
def parse_value(
    value: None | bytes | bytearray | memoryview, /, **options: Unpack[ReadingOptions]
) -> None: ...
@overload
def parse_value(value: object, /, **options: Unpack[ReadingOptions]) -> int | float | None: ...
def parse_value(
    value: Any,
    /,
    *,
    decimal: _Decimal = "auto",
    scale: _Scale = "suffix",
    sign: bool = True,
    digits: _Digits = "ascii",
    exponent: bool = True,
    strict: bool = False,
    errors: _Errors = "coerce",
) -> Any:
    """Reads one value as `parse_column` reads a cell, with ``tumbol.parse``'s result types.

    A number (``int``, ``float`` or a subclass, ``bool`` too) comes back unchanged; a ``str``
    gives an ``int`` when the value is whole, a ``float`` otherwise, or ``None`` when it holds
    no number; a number of another type (``Decimal``, ``Fraction``, a NumPy scalar: any type
    with ``__float__``) gives ``float(value)``, except under ``tumbol.parse``'s own rules, where
    it gives ``None`` as ``parse`` does; any other object gives ``None``. With
    ``**TUMBOL_RULES`` (``decimal="."``, ``scale="anywhere"``, ``sign=False``,
    ``exponent=False``) this is exactly ``tumbol.parse``.

    The options, each with its default:

    - ``decimal="auto"``: the decimal mark is decided for each text from the marks in its
      number («1,234.50», «1.234,50», «12,50» and «1,234» all read as a person reads them); a
      lone mark before exactly three digits groups thousands, so data whose «1.234 kg» means
      1.234 wants ``"."``. ``"."``: the point is the decimal mark and commas are dropped.
      ``","``: the comma is the decimal mark; points, and spaces or apostrophes before three
      digits, group thousands. Under ``","`` and ``"auto"`` the Arabic decimal separator
      U+066B is a decimal mark and U+066C, U+060C and U+2E41 group digits.
    - ``scale="suffix"``: only a scale letter or word right after the number, or after one
      space, and not followed by a letter, scales it («2.5k», «3 bn», «4 million»).
      ``"anywhere"``: k, m or b anywhere in the text. ``"none"``: no scaling.
    - ``sign=True``: a minus sign before the number (or after it, with no letter or digit
      after the sign), or parentheses around it, make it negative; currency symbols, codes
      and abbreviations («-US$ 5», «EUR-5», «(42 JPY)») and direction marks may stand
      between.
    - ``digits="ascii"``: only 0 to 9 are digits; with ``"any"`` the decimal digits of every
      script, «١٢٣٫٥» or «१२३», each number in one script.
    - ``exponent=True``: an ``e`` or ``E``, an optional sign and at least one digit right after
      the number make an exponent («1.5E+06», «6.02e23»); «3E» stays 3. Only a number of ASCII
      digits and marks takes an exponent.
    - ``strict=False``: with ``True`` a text gives a number only when no digit stands in it
      outside the number read (its exponent included; with ``digits="any"``, a digit of any
      script): «2024-01-15», «12:30» and «3 for $10» give ``None``, while «USD 12.50» and
      «$1,234.50» read.
    - ``errors="coerce"``: a text without a number gives ``None``; with ``"raise"`` it raises
      ``ValueError`` showing (the start of) the text. An empty or whitespace-only text gives
      ``None`` either way, and so does any other object.

    An unknown option value raises ``ValueError``, a flag that is not a bool ``TypeError``; a
    text holding lone surrogates raises ``UnicodeEncodeError``.
    """
    rules = _native.rules_code(decimal, scale, sign, digits, exponent, strict, errors)
    if rules == 0:  # tumbol.parse's own reading, coercing
        return _tumbol.parse(value)
    return _native.parse_value(value, rules)


# The result follows the kind of the column. The kinds exclude each other, so that a column
# typed with Any type arguments (a bare pd.Series) still gets its own result type; other Arrow
# producers and iterables are accepted at run time, and typed Any through a cast.
@overload
def parse_column(
    values: pa.ChunkedArray[Any], /, **options: Unpack[ColumnOptions]
) -> pa.ChunkedArray[pa.DoubleScalar]: ...
@overload
def parse_column(values: pa.Array[Any], /, **options: Unpack[ColumnOptions]) -> pa.DoubleArray: ...
@overload
def parse_column(values: pl.Series, /, **options: Unpack[ColumnOptions]) -> pl.Series: ...
@overload
def parse_column(values: pl.Expr, /, **options: Unpack[ColumnOptions]) -> pl.Expr: ...
@overload
def parse_column(
    values: pd.Series[Any], /, **options: Unpack[ColumnOptions]
) -> pd.Series[float]: ...
@overload
def parse_column(
    values: np.ndarray[Any, Any], /, **options: Unpack[ColumnOptions]
) -> NDArray[np.float64]: ...
@overload
def parse_column(
    values: Sequence[object] | Generator[object, Any, Any], /, **options: Unpack[ColumnOptions]
) -> NDArray[np.float64]: ...
def parse_column(
    values: Any,
    /,
    *,
    decimal: _Decimal = "auto",
    scale: _Scale = "suffix",
    sign: bool = True,
    digits: _Digits = "ascii",
    exponent: bool = True,
    strict: bool = False,
    errors: _Errors = "coerce",
    threads: int | None = None,
) -> Any:
    """Converts every cell of `values` to the float64 ``float(parse_value(cell, ...))``.

    The reading options, each with its default, are those of `parse_value` (see its help):

    - ``decimal="auto"`` (or ``"."``, ``","``): which mark is the decimal mark; data whose
      «1.234 kg» means 1.234 wants ``"."``;
    - ``scale="suffix"`` (or ``"anywhere"``, ``"none"``): where k, m, b and their words count;
    - ``sign=True``: minus signs and parentheses make amounts negative;
    - ``digits="ascii"`` (or ``"any"``): which digits count;
    - ``exponent=True``: «1.5E+06» reads as 1500000.0;
    - ``strict=False``: with ``True`` a cell with digits outside its number («2024-01-15»,
      «12:30») is missing;
    - ``errors="coerce"``: with ``"raise"`` the first cell that holds a text without a number
      raises ``ValueError`` naming its index and (the start of) its text. Null cells, and empty
      or whitespace-only texts, are missing either way.

    ``**TUMBOL_RULES`` gives ``float(tumbol.parse(cell))`` for each cell. Numeric columns pass
    through as float64 whatever the options.

    Missing cells (nulls, and cells that hold no number) are nulls in Arrow and Polars results
    and NaN in NumPy and pandas ones. The result is of the caller's kind:

    - a pyarrow ``Array`` or ``ChunkedArray`` (chunks kept): a pyarrow float64 one;
    - a Polars ``Series``: a Float64 ``Series`` of the same name;
    - a pandas ``Series``: a ``Series`` with the same index and name, in pandas' own kind:
      ``double[pyarrow]`` for an ``ArrowDtype``, ``Float64`` (missing cells ``<NA>``) for the
      nullable ``string``, ``Int64``, ``Float64`` and ``boolean`` dtypes, float64 for the rest
      (``object``, the default ``str``, ``category``, NumPy dtypes);
    - a NumPy array, or a Python sequence or iterable: a NumPy float64 array;
    - any other Arrow producer: a `ParsedColumn`, which exports the Arrow C interface.

    Arrow columns of text (string, large_string, string_view, binary, large_binary,
    binary_view, or a dictionary of them; binary cells are read as UTF-8) are read; numeric
    ones pass through as float64, decimals as the correctly rounded float64 of each value, a
    column of the null type as all missing; any other type raises ``TypeError``. A malformed
    Arrow structure raises ``ValueError``. Python cells that are numbers of another type
    (``Decimal``, ``Fraction``, NumPy scalars: any type with ``__float__``) give ``float(cell)``,
    and an exception it raises names the cell's index. A data frame, a table, a mapping or a set
    raises ``TypeError``: pass one column of it.

    `threads` caps the threads an Arrow column is converted on; ``None`` uses the cores
    available to the process (its CPU affinity and its cgroup's CPU quota) once the column is
    large enough to gain from them. The result is the same for any number of threads. Python
    cells (lists, object arrays and Series, NumPy str arrays) are gathered on the calling
    thread, holding the interpreter lock; unless `threads` is 1, or ``errors="raise"``, a
    long column's gathered texts are read on one more thread meanwhile.

    A Polars expression gives a Float64 expression and a Dask Series a lazy Dask Series (same
    index and name), each converting batch by batch with these options when it runs.
    """
    # Every option as given, whatever options there are, for the engines that convert later.
    options = {name: value for name, value in locals().items() if name != "values"}
    if _from_library(values, "polars") or _from_library(values, "dask"):
        from ._engines import deferred

        lazy = deferred(values, options)
        if lazy is not None:
            return lazy
    _refuse_tables(values)
    count = _threads(threads)
    rules = _native.rules_code(decimal, scale, sign, digits, exponent, strict, errors)
    if _from_library(values, "pyarrow"):
        pa = sys.modules["pyarrow"]
        if isinstance(values, pa.Scalar):
            raise TypeError(
                "parse_column() takes a column of cells, not a single pyarrow scalar; "
                "use parse_value for one value"
            )
        column = _arrow(values, count, rules)
        if isinstance(values, pa.ChunkedArray):
            return _pyarrow_chunked(pa, column)
        if isinstance(values, pa.Array):
            return _pyarrow_array(pa, column)
        return column
    if _from_library(values, "polars"):
        pl = sys.modules["polars"]
        if isinstance(values, pl.Series):
            return pl.Series(values.name, _arrow(values, count, rules)).alias(values.name)
        return _arrow(values, count, rules)
    if _from_library(values, "pandas"):
        pd = sys.modules["pandas"]
        if isinstance(values, pd.Series):
            return _pandas(values, count, rules)
        if isinstance(values, pd.Index):
            if values.dtype.kind in "Mm":
                raise _dates_refused(values.dtype)
            return _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), count, rules))
    if _from_library(values, "numpy"):
        np = sys.modules["numpy"]
        if isinstance(values, np.ndarray):
            return _numpy(values, count, rules)
    if hasattr(values, "__arrow_c_stream__") or hasattr(values, "__arrow_c_array__"):
        return _arrow(values, count, rules)
    if isinstance(values, str | bytes | bytearray | memoryview):
        raise TypeError(
            f"parse_column() takes a column of cells, not a single {type(values).__name__}; "
            "use tumbol.parse for one value"
        )
    if not isinstance(values, list | tuple):
        numbers = _number_buffer(values, count, rules)
        if numbers is not None:
            return numbers
    if not isinstance(values, Iterable):
        raise _not_a_column(values)
    try:
        import numpy  # noqa: F401
    except ImportError:
        raise ImportError(_NUMPY_MISSING, name="numpy") from None
    return _numpy_values(_native.parse_objects(values, count, rules))
