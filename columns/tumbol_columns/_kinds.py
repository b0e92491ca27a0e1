"""Each kind of column that parse_column reads, how it is handed to the native side, and the
result in the column's own library; and what is refused, with why."""

from __future__ import annotations

import sys
from collections.abc import Mapping
from collections.abc import Set as AbstractSet
from typing import Any

from . import _native
from ._native import ParsedColumn

_NUMPY_MISSING = (
    "parse_column() answers a plain sequence with a NumPy array, and NumPy is not installed: "
    "pip install 'tumbol[columns]' (or numpy)"
)


def _not_a_column(values: object) -> TypeError:
    return TypeError(
        f"parse_column() takes a column (an Arrow array, a Series, a NumPy array or a "
        f"sequence), not {type(values).__name__}"
    )


# Tables of columns, named by the top-level module and the class that defines them, so that
# they are told apart without importing their library.
_FRAME_LIBRARIES = frozenset({"pandas", "polars", "pyarrow", "dask", "modin", "cudf"})
_FRAME_CLASSES = frozenset({"DataFrame", "LazyFrame", "Table", "RecordBatch", "RecordBatchReader"})


def _refuse_tables(values: object) -> None:
    """Raises TypeError for a data frame, a table, a mapping or a set, which are no column."""
    kind = type(values)
    for base in kind.__mro__:
        library = base.__module__.partition(".")[0]
        if library in _FRAME_LIBRARIES and base.__name__ in _FRAME_CLASSES:
            raise TypeError(
                f"parse_column() takes one column, not a {library} {base.__name__}: pass one "
                f'of its columns, e.g. df["price"]'
            )
    if hasattr(kind, "__dataframe__"):
        raise TypeError(
            f"parse_column() takes one column, not a data frame ({kind.__name__}): pass one of "
            f'its columns, e.g. df["price"]'
        )
    if isinstance(values, Mapping):
        raise TypeError(
            f"parse_column() takes one column, not a mapping ({kind.__name__}): pass one "
            f'column, e.g. data["price"], or list(data.values())'
        )
    if isinstance(values, AbstractSet):
        raise TypeError(
            f"parse_column() takes one column, not a set ({kind.__name__}), which has no order: "
            "pass one column, e.g. a list"
        )


def _dates_refused(dtype: object) -> TypeError:
    # Arrow's dates and times are refused by type; NumPy's and pandas' are refused alike, rather
    # than read as whatever count of their unit they hold.
    return TypeError(f"parse_column() reads columns of text or numbers, not of dtype {dtype}")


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


def _pyarrow_array(pa: Any, column: ParsedColumn) -> Any:
    """The result as a pyarrow float64 Array, taken over from its Arrow capsules where
    pyarrow imports them (a third of the cost of pa.array on a small column)."""
    importer = getattr(pa.Array, "_import_from_c_capsule", None)
    if importer is None:
        return pa.array(column, type=pa.float64())
    return importer(*column.__arrow_c_array__())


def _pyarrow_chunked(pa: Any, column: ParsedColumn) -> Any:
    """The result as a pyarrow float64 ChunkedArray, chunk for chunk, from its stream
    capsule where pyarrow imports one."""
    importer = getattr(pa.ChunkedArray, "_import_from_c_capsule", None)
    if importer is None:
        return pa.chunked_array(column, type=pa.float64())
    return importer(column.__arrow_c_stream__())


def _numpy_values(column: ParsedColumn) -> Any:
    import numpy as np

    # The buffer protocol of a C type is invisible to checkers before Python 3.12.
    return np.frombuffer(column, dtype=np.float64)  # type: ignore[call-overload]


def _numpy_api(np: Any) -> Any:
    """NumPy's C API capsule, or None where this NumPy keeps it elsewhere."""
    core = getattr(getattr(np, "_core", None), "_multiarray_umath", None)
    return getattr(core, "_ARRAY_API", None)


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
        return _numpy_values(_native.parse_ucs4(units, width, threads, rules)).reshape(values.shape)  # type: ignore[arg-type]
    if kind == "T" and not isinstance(getattr(flat.dtype, "na_object", None), str):
        # NumPy's variable-width strings, read from the array's own storage; a missing item
        # (one of the dtype's na_object) is a missing cell.
        api = _numpy_api(np)
        if api is not None:
            strings = _native.parse_numpy_strings(flat, api, threads, rules)
            return _numpy_values(strings).reshape(values.shape)
    if kind != "O":
        # Every other kind: parse()'s rules for each item, as Python objects.
        flat = flat.astype(object)
    flat = np.ascontiguousarray(flat)
    return _numpy_values(_native.parse_objects(flat, threads, rules)).reshape(values.shape)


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
    """A pandas Series, answered in pandas' own kind of column: ``double[pyarrow]`` for an
    ArrowDtype, ``Float64`` for a nullable (masked or ``string``) dtype, ``float64`` for the
    rest."""
    pd = sys.modules["pandas"]
    dtype = values.dtype
    if isinstance(dtype, pd.ArrowDtype):
        pa = sys.modules["pyarrow"]
        column = _pyarrow_chunked(pa, _arrow(_pandas_arrow(values), threads, rules))
        array = pd.arrays.ArrowExtensionArray(column)
        return pd.Series(array, index=values.index, name=values.name, copy=False)
    if dtype.kind in "Mm":
        raise _dates_refused(dtype)
    # A NumPy dtype holds no masked array, and the Series' array is made afresh on each look.
    numpy_dtype = isinstance(dtype, sys.modules["numpy"].dtype)
    masked = (pd.arrays.IntegerArray, pd.arrays.FloatingArray, pd.arrays.BooleanArray)
    if not numpy_dtype and isinstance(values.array, masked):
        return values.astype("Float64")
    result = _pandas_values(values, threads, rules)
    if isinstance(dtype, pd.StringDtype) and dtype.na_value is pd.NA:
        import numpy as np

        result = pd.arrays.FloatingArray(result, np.isnan(result))
    return pd.Series(result, index=values.index, name=values.name, copy=False)


def _pandas_arrow(values: Any) -> Any:
    """The Arrow data of a Series: its array's own where it has one (a pyarrow ChunkedArray
    in a microsecond), else the Series' stream export, which costs pandas some 200 µs."""
    array = values.array
    if hasattr(array, "__arrow_array__"):
        return array.__arrow_array__()
    return values


# The kinds of categories read once each and then taken by the cells' codes; the others
# (dates, bytes, mixed objects) take the Arrow path, which answers them as it answers them
# uncategorised.
_CATEGORIES_READ_ONCE = frozenset(
    {"string", "integer", "floating", "mixed-integer-float", "boolean", "empty"}
)


def _category_values(values: Any, threads: int, rules: int) -> Any:
    """The values of a category Series: each category read once, then taken by the codes,
    without the Series' Arrow export (hundreds of microseconds of pandas' own a call)."""
    import numpy as np

    categories = values.dtype.categories
    try:
        if categories.dtype.kind in "biuf":
            read = categories.to_numpy(dtype=np.float64)
        elif hasattr(categories.array, "__arrow_array__"):
            # Text categories backed by Arrow, read as such rather than made Python objects.
            read = _numpy_values(_arrow(categories.array.__arrow_array__(), threads, rules))
        else:
            read = _numpy_values(
                _native.parse_objects(categories.to_numpy(dtype=object), threads, rules)
            )
    except ValueError:
        # errors="raise" and a category without a number: the Arrow path names the first cell
        # that holds it, if any does.
        return _numpy_values(_arrow(_pandas_arrow(values), threads, rules))
    # A missing cell's code, -1, takes the NaN after the categories' values.
    return np.append(read, np.nan)[values.array.codes]


def _pandas_values(values: Any, threads: int, rules: int) -> Any:
    """The float64 values of a pandas Series that is not of an ArrowDtype, NaN where missing."""
    dtype = values.dtype
    # Told without the dtype's name, which pandas makes afresh on each look.
    numpy_dtype = isinstance(dtype, sys.modules["numpy"].dtype)
    if dtype.kind in "biuf":
        import numpy as np

        result = values.to_numpy(dtype=np.float64, na_value=np.nan)
    elif (numpy_dtype and dtype.kind == "O") or getattr(dtype, "storage", None) == "python":
        result = _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), threads, rules))
    elif isinstance(dtype, sys.modules["pandas"].CategoricalDtype) and (
        dtype.categories.inferred_type in _CATEGORIES_READ_ONCE
    ):
        result = _category_values(values, threads, rules)
    elif hasattr(values.array, "__arrow_array__") or hasattr(values, "__arrow_c_stream__"):
        # Text and categories backed by Arrow.
        result = _numpy_values(_arrow(_pandas_arrow(values), threads, rules))
    else:
        result = _numpy_values(_native.parse_objects(values.to_numpy(dtype=object), threads, rules))
    return result
