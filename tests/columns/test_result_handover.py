"""How results reach the caller's library: pyarrow results taken over from their Arrow
capsules (kinds, chunks, nulls and the ownership of their memory), and pandas category
Series read category by category."""

from __future__ import annotations

import gc
import math
import types

import pytest
import tumbol
from float_bits import same_bits
from tumbol_columns import TUMBOL_RULES, _native, parse_column

pa = pytest.importorskip("pyarrow")

CELLS = ["$1,234.50", None, "2.5k", "n/a", "", "12", "USD 7", None, "1e3"]


ARROW_INPUTS = {
    "array with nulls": lambda: pa.array(CELLS),
    "sliced array": lambda: pa.array(CELLS).slice(2, 5),
    "empty array": lambda: pa.array([], type=pa.string()),
    "all null": lambda: pa.array([None, None], type=pa.string()),
    "large_string": lambda: pa.array(CELLS, type=pa.large_string()),
    "chunked, empty chunks kept": lambda: pa.chunked_array([CELLS[:3], [], CELLS[3:]]),
    "chunked, no chunks": lambda: pa.chunked_array([], type=pa.string()),
}


def reference_values(values):
    """float(tumbol.parse(cell)) for each cell of an Arrow input, None where missing."""
    cells = values.to_pylist()
    return [None if tumbol.parse(c) is None else float(tumbol.parse(c)) for c in cells]


@pytest.mark.parametrize("name", ARROW_INPUTS)
def test_pyarrow_results_keep_their_kind_chunks_and_nulls(name):
    values = ARROW_INPUTS[name]()
    result = parse_column(values, **TUMBOL_RULES)
    if isinstance(values, pa.ChunkedArray):
        assert type(result) is pa.ChunkedArray
        assert [len(c) for c in result.chunks] == [len(c) for c in values.chunks]
        assert all(type(c) is pa.DoubleArray for c in result.chunks)
    else:
        assert type(result) is pa.DoubleArray
    assert result.type == pa.float64()
    result.validate(full=True)
    assert same_bits(result.to_pylist(), reference_values(values))
    assert result.null_count == result.to_pylist().count(None)


@pytest.mark.parametrize("chunked", [False, True])
def test_pyarrow_results_without_the_capsule_import_are_the_same(chunked):
    # A pyarrow without the capsule importers takes pa.array / pa.chunked_array instead.
    from tumbol_columns import _pyarrow_array, _pyarrow_chunked

    bare = types.SimpleNamespace(
        Array=object,
        ChunkedArray=object,
        array=pa.array,
        chunked_array=pa.chunked_array,
        float64=pa.float64,
    )
    column = _native.parse_arrow_stream(
        pa.chunked_array([CELLS[:4], CELLS[4:]]).__arrow_c_stream__(), 1, 0
    )
    handover = _pyarrow_chunked if chunked else _pyarrow_array
    fallback, imported = handover(bare, column), handover(pa, column)
    assert type(fallback) is type(imported)
    assert fallback.equals(imported)
    assert same_bits(fallback.to_pylist(), imported.to_pylist())


def test_a_large_result_owns_its_memory_until_the_last_view_of_it_goes():
    gc.collect()
    before = _native.live_columns()
    values = pa.array(["1.5", None, "x", "2k"] * 500_000)
    result = parse_column(values, **TUMBOL_RULES)
    chunked = parse_column(pa.chunked_array([values, values]), **TUMBOL_RULES)
    assert _native.live_columns() == before + 2
    del values
    gc.collect()
    # The results do not depend on the input, and a slice keeps its whole result alive.
    tail = result.slice(1_999_996)
    del result
    chunk = chunked.chunk(1)
    del chunked
    gc.collect()
    assert _native.live_columns() == before + 2
    assert tail.to_pylist() == [1.5, None, None, 2000.0]
    assert chunk[-1].as_py() == 2000.0 and chunk.null_count == 1_000_000
    del tail
    gc.collect()
    assert _native.live_columns() == before + 1
    del chunk
    gc.collect()
    # Released once each: a second release would take the count below where it began.
    assert _native.live_columns() == before


# ----------------------------------------------------------------------------------------------
# pandas category Series: each category read once, then taken by the codes.

pd = pytest.importorskip("pandas")
np = pytest.importorskip("numpy")

CATEGORY_CELLS = {
    "texts, missing and unused categories": (
        pd.Categorical(
            ["$1,234.50", None, "2.5k", "n/a", "2.5k", "", "€12,50", "1e3"],
            categories=["$1,234.50", "2.5k", "n/a", "", "€12,50", "1e3", "unused 9", "(5)"],
        )
    ),
    "integers": pd.Categorical([3, None, 2**60 + 1, 3, -7]),
    "floats": pd.Categorical([0.1, None, 2.5e300, -0.0, 0.1]),
    "booleans": pd.Categorical([True, False, None, True]),
    "ordered": pd.Categorical(["1", "3", "2", None], categories=["3", "2", "1"], ordered=True),
    "all missing": pd.Categorical([None, None], categories=["1", "2"]),
    "empty": pd.Categorical([], categories=[]),
}


def nan_as_none(series):
    return [None if math.isnan(v) else v for v in series.to_numpy()]


def as_objects(series):
    """The same cells as an object Series: the reference path for a Series of Python cells."""
    return pd.Series(series.astype(object).where(series.notna(), None), dtype=object)


@pytest.mark.parametrize("name", CATEGORY_CELLS)
@pytest.mark.parametrize("options", [{}, TUMBOL_RULES, {"decimal": ",", "scale": "none"}])
def test_category_series_read_as_their_cells(name, options):
    series = pd.Series(CATEGORY_CELLS[name], index=np.arange(len(CATEGORY_CELLS[name])) * 2)
    result = parse_column(series, **options)
    reference = parse_column(as_objects(series), **options)
    assert same_bits(nan_as_none(result), nan_as_none(reference))
    assert str(result.dtype) == "float64"
    assert list(result.index) == list(series.index)


def test_category_series_raise_only_for_a_cell_that_holds_a_text_without_a_number():
    used = pd.Series(pd.Categorical(["1", "2", "n/a", "n/a"]))
    with pytest.raises(ValueError, match=r"^no number in the cell at index 2: 'n/a'$"):
        parse_column(used, errors="raise")
    # A category no cell holds raises nothing.
    unused = pd.Series(pd.Categorical(["1", None, "2"], categories=["1", "2", "n/a"]))
    result = parse_column(unused, errors="raise")
    assert nan_as_none(result) == [1.0, None, 2.0]


def test_category_series_of_dates_are_refused_as_before():
    dates = pd.Series(pd.Categorical(pd.to_datetime(["2024-01-15", None])))
    with pytest.raises(TypeError):
        parse_column(dates)
