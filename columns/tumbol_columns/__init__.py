"""Whole columns of loosely written numbers, converted in C++ to float64.

``parse_column(values)`` gives, for each cell, ``float(tumbol.parse(cell))``, or a missing value
where ``parse`` gives ``None`` or the cell is null. ``parse_value(value)`` reads one value. Both
take opt-in reading options for real-world text: ``decimal=","`` or ``"auto"`` for decimal
commas, ``scale="suffix"`` or ``"none"`` for where k, m and b count, ``sign=True`` for
negative amounts, ``digits="any"`` for the digits of every script. It reads Arrow columns
(anything with the Arrow PyCapsule interface: pyarrow, Polars, pandas, DuckDB...), NumPy arrays
and plain Python sequences, and answers in the caller's own kind of column. No data-frame
library is imported unless the caller's data comes from it.
"""

from __future__ import annotations

import sys
from collections.abc import Iterable
from typing import Any, Literal, TypeVar, overload

import tumbol as _tumbol

from . import _native
from ._native import ParsedColumn

__all__ = ["ParsedColumn", "parse_column", "parse_value"]

# The accepted option values, as the native side defines them.
DECIMALS: tuple[str, ...] = _native.DECIMALS
SCALES: tuple[str, ...] = _native.SCALES
DIGITS: tuple[str, ...] = _native.DIGITS

_Number = TypeVar("_Number", bound=int | float)

_NUMPY_MISSING = (
    "parse_column() answers a plain sequence with a NumPy array, and NumPy is not installed: "
    "pip install 'tumbol[columns]' (or numpy)"
)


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


def _not_a_column(values: object) -> TypeError:
    return TypeError(
        f"parse_column() takes a column (an Arrow array, a Series, a NumPy array or a "
        f"sequence), not {type(values).__name__}"
    )


def _dates_refused(dtype: object) -> TypeError:
    # Arrow's dates and times are refused by type; NumPy's and pandas' are refused alike, rather
    # than read as whatever count of their unit they hold.
    return TypeError(f"parse_column() reads columns of text or numbers, not of dtype {dtype}")


def _rules(decimal: object, scale: object, sign: object, digits: object) -> int:
    """The native code of a set of reading options: 0 for the defaults."""
    return _native.rules_code(decimal, scale, sign, digits)


# As for tumbol.parse: a number comes back as the very same object, text gives the number it
# holds or None, and types that can never hold a number give None.
@overload
def parse_value(
    value: _Number,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
) -> _Number: ...
@overload
def parse_value(
    value: str,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
) -> int | float | None: ...
@overload
def parse_value(
    value: None | bytes | bytearray | memoryview,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
) -> None: ...
@overload
def parse_value(
    value: object,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
) -> int | float | None: ...
def parse_value(
    value: Any,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
) -> Any:
    """Reads one value as `parse_column` reads a cell, with ``tumbol.parse``'s result types.

    A number (``int``, ``float`` or a subclass, ``bool`` too) comes back unchanged; a ``str``
    gives an ``int`` when the value is whole, a ``float`` otherwise, or ``None`` when it holds
    no number; any other object gives ``None``. With the default options this is exactly
    ``tumbol.parse``. The options:

    - `decimal`: ``"."`` (the point is the decimal mark and commas are dropped), ``","`` (the
      comma is the decimal mark; points, and spaces or apostrophes before three digits, group
      thousands) or ``"auto"`` (decided for each text from the marks in its number). Under
      ``","`` and ``"auto"`` the Arabic decimal separator U+066B is a decimal mark and U+066C,
      U+060C and U+2E41 group digits.
    - `scale`: ``"anywhere"`` (k, m or b anywhere in the text scale the number), ``"suffix"``
      (only a scale letter or word right after the number, or after one space, and not
      followed by a letter) or ``"none"``.
    - `sign`: whether a minus sign before the number (or after it, with no letter or digit
      after the sign), or parentheses around it, make it negative; currency symbols, codes
      and abbreviations («-US$ 5», «EUR-5», «(42 JPY)») and direction marks may stand
      between.
    - `digits`: ``"ascii"`` (only 0 to 9 are digits) or ``"any"`` (the decimal digits of
      every script, «١٢٣٫٥» or «१२३», each number in one script).

    An unknown option value raises ``ValueError``; a text holding lone surrogates raises
    ``UnicodeEncodeError``.
    """
    rules = _rules(decimal, scale, sign, digits)
    if rules == 0:
        return _tumbol.parse(value)
    return _native.parse_value(value, rules)


def _from_library(values: object, library: str) -> bool:
    """Whether `values` is an object of `library`, without importing it."""
    return type(values).__module__.partition(".")[0] == library


def _arrow(values: Any, threads: int, rules: int) -> ParsedColumn:
    """Any producer of the Arrow PyCapsule interface; a stream keeps its chunks."""
    if hasattr(values, "__arrow_c_stream__"):
        return _native.parse_arrow_stream(values.__arrow_c_stream__(), threads, rules)
    if not hasattr(values, "__arrow_c_array__"):
        raise _not_a_column(values)
    schema, array = values.__arrow_c_array__()
    return _native.parse_arrow_array(schema, array, threads, rules)


def _numpy_values(column: ParsedColumn) -> Any:
    import numpy as np

    # The buffer protocol of a C type is invisible to checkers before Python 3.12.
    return np.frombuffer(column, dtype=np.float64)  # type: ignore[call-overload]


def _numpy(values: Any, threads: int, rules: int) -> Any:
    import numpy as np

    if isinstance(values, np.ma.MaskedArray):
        # Masked cells are missing, whatever the data under the mask holds.
        result = _numpy(np.ma.getdata(values), threads, rules)
        result[np.ma.getmaskarray(values)] = np.nan
        return result
    flat = values.reshape(-1)
    kind = flat.dtype.kind
    if kind in "biuf":
        return flat.astype(np.float64).reshape(values.shape)
    if kind in "Mm":
        raise _dates_refused(flat.dtype)
    if kind == "U":
        if not flat.dtype.isnative:
            flat = flat.astype(flat.dtype.newbyteorder("="))
        width = flat.dtype.itemsize // 4
        if width == 0 or len(flat) == 0:
            return np.full(values.shape, np.nan)
        units = np.ascontiguousarray(flat).view(np.uint32)
        return _numpy_values(_native.parse_ucs4(units, width, rules)).reshape(values.shape)  # type: ignore[arg-type]
    if kind != "O":
        # StringDType and every other kind: parse()'s rules for each item, as Python objects.
        flat = flat.astype(object)
    flat = np.ascontiguousarray(flat)
    return _numpy_values(_native.parse_objects(flat, rules)).reshape(values.shape)


def _number_buffer(values: object, threads: int, rules: int) -> Any:
    """A buffer of numbers or characters that is not NumPy's (array.array, ...), or None."""
    try:
        view = memoryview(values)  # type: ignore[arg-type]
    except TypeError:
        return None
    with view:
        if view.format == "O":
            return None
        try:
            import numpy as np
        except ImportError:
            raise ImportError(_NUMPY_MISSING, name="numpy") from None
        try:
            array = np.asarray(view)
        except (TypeError, ValueError):
            raise TypeError(
                f"parse_column() cannot read a buffer of format {view.format!r}"
            ) from None
        return _numpy(array, threads, rules)


def _pandas(values: Any, threads: int, rules: int) -> Any:
    pd = sys.modules["pandas"]
    dtype = values.dtype
    if dtype.kind in "Mm" and not isinstance(dtype, pd.ArrowDtype):
        raise _dates_refused(dtype)
    if dtype.kind in "biuf" and not isinstance(dtype, pd.ArrowDtype):
        import numpy as np

        result = values.to_numpy(dtype=np.float64, na_value=np.nan)
    elif str(dtype) == "object" or getattr(dtype, "storage", None) == "python":
        result = _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), rules))
    elif hasattr(values, "__arrow_c_stream__"):
        # Text and categories backed by Arrow, and ArrowDtype columns.
        result = _numpy_values(_arrow(values, threads, rules))
    elif hasattr(values.array, "__arrow_array__"):
        result = _numpy_values(_arrow(values.array.__arrow_array__(), threads, rules))
    else:
        result = _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), rules))
    return pd.Series(result, index=values.index, name=values.name, copy=False)


def parse_column(
    values: Any,
    /,
    *,
    decimal: Literal[".", ",", "auto"] = ".",
    scale: Literal["anywhere", "suffix", "none"] = "anywhere",
    sign: bool = False,
    digits: Literal["ascii", "any"] = "ascii",
    threads: int | None = None,
) -> Any:
    """Converts every cell of `values` as ``float(tumbol.parse(cell))`` would.

    With reading options (`decimal`, `scale`, `sign`, `digits`, as for `parse_value`), each cell is
    ``float(parse_value(cell, ...))`` with the same options instead; numeric columns pass
    through as float64 whatever the options.

    Missing cells (nulls, and cells where ``parse`` gives ``None``) are nulls in Arrow and
    Polars results and NaN in NumPy and pandas ones. The result is of the caller's kind:

    - a pyarrow ``Array`` or ``ChunkedArray`` (chunks kept): a pyarrow float64 one;
    - a Polars ``Series``: a Float64 ``Series`` of the same name;
    - a pandas ``Series``: a float64 ``Series`` with the same index and name;
    - a NumPy array, or a Python sequence or iterable: a NumPy float64 array;
    - any other Arrow producer: a `ParsedColumn`, which exports the Arrow C interface.

    Arrow columns of text (string, large_string, string_view, or a dictionary of them) are
    read; numeric ones pass through as float64; any other type raises ``TypeError``. A
    malformed Arrow structure raises ``ValueError``.

    `threads` (Arrow columns only) caps the threads the conversion runs on; ``None`` uses the
    cores available to the process once the column is large enough to gain from them. The
    result is the same for any number of threads.
    """
    count = _threads(threads)
    rules = _rules(decimal, scale, sign, digits)
    if _from_library(values, "pyarrow"):
        pa = sys.modules["pyarrow"]
        if isinstance(values, pa.Scalar):
            raise TypeError(
                "parse_column() takes a column of cells, not a single pyarrow scalar; "
                "use parse_value for one value"
            )
        column = _arrow(values, count, rules)
        if isinstance(values, pa.ChunkedArray):
            return pa.chunked_array(column, type=pa.float64())
        if isinstance(values, pa.Array):
            return pa.array(column, type=pa.float64())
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
            return _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), rules))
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
    return _numpy_values(_native.parse_objects(values, rules))
