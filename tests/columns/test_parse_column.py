"""parse_column under tumbol's own reading (TUMBOL_RULES): per cell exactly
float(tumbol.parse(cell)), in the caller's kind of column."""

from __future__ import annotations

import math
import os
import sys
import threading
import time

import pytest
import tumbol
from float_bits import nan_for_missing, same_bits
from hypothesis import given, settings
from hypothesis import strategies as st
from tumbol_columns import TUMBOL_RULES, ParsedColumn
from tumbol_columns import parse_column as parse_column_with

np = pytest.importorskip("numpy")


def parse_column(values, **options):
    """parse_column with tumbol's own reading for every option not given, as the tests here
    compare it with tumbol.parse."""
    return parse_column_with(values, **{**TUMBOL_RULES, **options})


def expected(cell) -> float | None:
    value = tumbol.parse(cell)
    return None if value is None else float(value)


def same(actual: list, cells: list) -> bool:
    """Cell by cell: missing where parse gives None, else the same float, bit for bit."""
    return same_bits(actual, [expected(cell) for cell in cells])


def same_numpy(array, cells: list) -> bool:
    """NumPy results: NaN stands for missing, so None and NaN from parse both give NaN."""
    assert array.dtype == np.float64
    return same_bits(array.tolist(), nan_for_missing(expected(cell) for cell in cells))


def nan_as_none(array) -> list:
    return [None if math.isnan(v) else v for v in array.tolist()]


# Texts as scraped pages and spreadsheets hold them: digits, separators, scale letters, words,
# non-ASCII characters and the odd surrogate-free oddity.
ALPHABET = "0123456789.,$€£ kKmMbBxyz-+eE\t\n\u00a0\u00e9\u4e2d\U0001f600\x00"
cells_text = st.text(alphabet=ALPHABET, max_size=24) | st.sampled_from(
    ["$1,234.50", "2.5k", "n/a", "", "USD 12.50", "1e5", "1.2.3", ".", "9" * 400, "0.1k", "1,5"]
)


# ----------------------------------------------------------------------------------------------
# The backbone: every input kind against parse, cell by cell.


@settings(max_examples=150, deadline=None)
@given(st.lists(cells_text | st.none(), max_size=80))
def test_list_matches_parse(cells):
    same_numpy(parse_column(cells), cells)


@settings(max_examples=150, deadline=None)
@given(
    st.lists(cells_text | st.none(), max_size=80),
    st.sampled_from(["string", "large_string", "string_view"]),
)
def test_pyarrow_matches_parse(cells, kind):
    pa = pytest.importorskip("pyarrow")
    result = parse_column(pa.array(cells, type=getattr(pa, kind)()))
    assert result.type == pa.float64()
    same(result.to_pylist(), cells)


@settings(max_examples=60, deadline=None)
@given(st.lists(cells_text | st.none(), max_size=60), st.integers(0, 200), st.integers(0, 200))
def test_pyarrow_slices_and_dictionaries_match_parse(cells, start, stop):
    pa = pytest.importorskip("pyarrow")
    array = pa.array(cells, type=pa.string()).slice(min(start, len(cells)), stop)
    part = cells[min(start, len(cells)) :][:stop]
    same(parse_column(array).to_pylist(), part)
    same(parse_column(array.dictionary_encode()).to_pylist(), part)
    same(parse_column(array.cast(pa.string_view())).to_pylist(), part)


@settings(max_examples=40, deadline=None)
@given(
    st.lists(cells_text | st.none(), min_size=60, max_size=400),
    st.integers(0, 70),
    st.integers(1, 5),
    st.sampled_from(["string", "large_string"]),
)
def test_long_pyarrow_columns_match_parse(cells, start, pieces, kind):
    # Columns of several blocks of cells, sliced and chunked at any cell, so that blocks start
    # and end inside bytes of the bitmaps, with nulls among them.
    pa = pytest.importorskip("pyarrow")
    array = pa.array(cells, type=getattr(pa, kind)()).slice(start)
    part = cells[start:]
    cuts = sorted({len(part) * i // pieces for i in range(pieces + 1)})
    chunked = pa.chunked_array(
        [array[a:b] for a, b in zip(cuts, cuts[1:], strict=False)], type=array.type
    )
    same(parse_column(array).to_pylist(), part)
    same(parse_column(chunked, threads=3).to_pylist(), part)


@settings(max_examples=80, deadline=None)
@given(
    st.lists(
        st.one_of(
            cells_text,
            st.none(),
            st.integers(-(2**80), 2**80),
            st.floats(),
            st.booleans(),
            st.binary(max_size=3),
        ),
        max_size=60,
    )
)
def test_mixed_objects_match_parse(cells):
    cells = [c for c in cells if not (isinstance(c, int) and abs(c) > 2**1023)]
    same_numpy(parse_column(cells), cells)
    same_numpy(parse_column(np.array(cells + [None], dtype=object)[:-1]), cells)


@settings(max_examples=80, deadline=None)
@given(st.lists(cells_text.map(lambda t: t.rstrip("\x00")), max_size=40))
def test_numpy_str_arrays_match_parse(cells):
    same_numpy(parse_column(np.array(cells, dtype=str)), cells)


# Python cells are gathered into blocks of a few thousand: cells of every kind at the first and
# last places of a block, and where the signal handlers run, in columns of several blocks.
BLOCK_EDGES = [0, 1, 2047, 2048, 2049, 4095, 4096, 16383, 16384, 16385]
ODD_CELLS = {
    "wide text": "\u20ac12,50",
    "Latin-1 text": "\u00a33.5k",
    "long text": "Revenue for the year: $1,234,567.89 (audited)",
    "blank": " \u00a0",
    "no number": "n/a",
    "int": 7,
    "float": -2.5,
    "bool": True,
    "None": None,
    "bytes": b"12",
}


@pytest.mark.parametrize("odd", list(ODD_CELLS), ids=list(ODD_CELLS))
def test_odd_cells_at_block_edges_match_parse(odd):
    pa = pytest.importorskip("pyarrow")
    base = ["12.5", "$1,234", "2.5k", "", "x", "1.5M", "-3", "0.25"]
    cells = [base[i % len(base)] for i in range(16400)]
    for at in BLOCK_EDGES:
        cells[at] = ODD_CELLS[odd]
    same_numpy(parse_column(cells), cells)
    same_numpy(parse_column(np.array(cells, dtype=object)), cells)
    if all(isinstance(cell, str) for cell in cells):
        same_numpy(parse_column(np.array(cells, dtype=str)), cells)
        # Under the column's own options the same cells read as a pyarrow column does.
        arrow = parse_column_with(pa.array(cells)).to_numpy(zero_copy_only=False)
        for column in (cells, np.array(cells, dtype=object), np.array(cells, dtype=str)):
            assert same_bits(parse_column_with(column).tolist(), arrow.tolist())


@pytest.mark.parametrize("threads", [1, 2])
def test_str_cells_of_every_length_match_parse(threads):
    # A str's characters are copied into the block by loads that end where it ends, or by its
    # first and last sixteen or 32 bytes: every length, with a digit in every byte, ASCII and
    # Latin-1, in a column long enough that its blocks fill by their bytes before their cells.
    digits = "9876543210" * 7
    texts = [digits[:n] for n in range(70)]
    texts += [f"{digits[:n]}.5" for n in range(30)] + [f"${digits[:n]}" for n in range(30)]
    texts += [f"\u00a3{digits[:n]}" for n in range(66)]
    cells = texts * 45  # 8820: enough for a second thread to read the blocks beside
    same_numpy(parse_column(cells, threads=threads), cells)
    same_numpy(parse_column(np.array(cells, dtype=object), threads=threads), cells)
    # NumPy keeps a text of up to fifteen bytes inside its item, a longer one in its arena.
    same_numpy(parse_column(np.array(cells, dtype=string_dtype()), threads=threads), cells)


@pytest.mark.parametrize("threads", [None, 2, 1])
def test_python_cells_read_beside_their_gathering_match_parse(threads):
    # A long column of Python cells is read on a second thread while the next cells are
    # gathered; blocks handed over full of cells or of bytes, or read where they were filled,
    # give the values and the missing cells that one thread gives.
    pa = pytest.importorskip("pyarrow")
    from tumbol_columns import _native

    pattern = ["12.5", None, "x", 7, "\u20ac12,50", "$1,234", " ", 2.5, "1e5", "y" * 3000 + " 5"]
    cells = [pattern[i * 7 % (9 if i < 40_000 else 10)] for i in range(60_000)]
    same_numpy(parse_column(cells, threads=threads), cells)
    texts = [cell if isinstance(cell, str) else "" for cell in cells]
    same_numpy(parse_column(np.array(texts, dtype=str), threads=threads), texts)
    column = pa.array(_native.parse_objects(cells, threads or 0, 0))
    assert column.is_null().to_pylist() == [expected(cell) is None for cell in cells]


@settings(max_examples=15, deadline=None)
@given(
    st.lists(cells_text | st.none() | st.integers(-5, 5), min_size=1, max_size=30),
    st.integers(1900, 4200),
)
def test_columns_of_several_blocks_match_parse(pattern, count):
    cells = [pattern[i % len(pattern)] for i in range(count)]
    same_numpy(parse_column(cells), cells)
    texts = [cell for cell in cells if isinstance(cell, str)]
    same_numpy(parse_column(np.array(texts, dtype=str)), texts)


@pytest.mark.parametrize("width", [1, 3, 16, 17, 26, 33, 40])
def test_numpy_str_cells_of_any_width_match_parse(width):
    base = [
        "1",
        "12.5k",
        "\u20ac3",
        "$1,234.50",
        "",
        "9" * 40,
        "abc",
        "2e3",
        "\u00a05",
        "1\u00a0234",
        # A unit beyond ASCII only in a cell's last sixteen.
        "abcdefghijklmnop1\u00a0234",
    ]
    cells = [cell[:width] for cell in base] * 300
    array = np.array(cells, dtype=f"U{width}")
    same_numpy(parse_column(array), cells)
    same_numpy(parse_column(array[::-1].copy()), cells[::-1])
    # Under the column's own options, where a no-break space groups digits.
    pa = pytest.importorskip("pyarrow")
    arrow = parse_column_with(pa.array(cells)).to_numpy(zero_copy_only=False)
    assert same_bits(parse_column_with(array).tolist(), arrow.tolist())


def test_wide_numpy_str_cells_keep_their_runs_of_nuls():
    # Past its first 32 units, sixteen NULs of a cell are written into the block as NULs, over
    # whatever an earlier cell left there: here digits, which would be the amount read.
    cells = ["9" * 100] * 700 + ["x" + "\x00" * 60 + "2", "y" + "\x00" * 90 + "4", "5"] * 300
    same_numpy(parse_column(np.array(cells, dtype="U100")), cells)


@pytest.mark.parametrize("width", [5, 17, 26])
@pytest.mark.parametrize("unit", [0x80, 0x10FFFF, 0x110000, 0x80000000, 0xFFFFFFFF])
def test_numpy_str_units_beyond_ascii_are_text_wherever_they_stand(width, unit):
    # A NumPy str array viewed from other data may hold any 32-bit unit: one alone at the end
    # of a cell is text without a number, not padding to cut off, and the error names it.
    units = np.zeros((2, width), dtype=np.uint32)
    units[0, :3] = [ord(c) for c in "125"]
    units[1, width - 1] = unit
    with pytest.raises(ValueError, match="no number in the cell at index 1"):
        parse_column(units.view(f"U{width}").ravel(), errors="raise")


# ----------------------------------------------------------------------------------------------
# The caller's own kind of column comes back.


CELLS = ["$1,234.50", "2.5k", None, "n/a", "USD 12.50", "Revenue: $1.25M", "\u20ac12,50", "1e5"]
VALUES = [1234.5, 2500.0, None, None, 12.5, 1250000.0, 1250.0, 1.0]


def test_pyarrow_array_and_chunked_array():
    pa = pytest.importorskip("pyarrow")
    result = parse_column(pa.array(CELLS))
    assert isinstance(result, pa.Array) and result.type == pa.float64()
    assert result.to_pylist() == VALUES
    chunked = parse_column(pa.chunked_array([CELLS[:3], [], CELLS[3:]]))
    assert isinstance(chunked, pa.ChunkedArray) and chunked.type == pa.float64()
    assert [len(chunk) for chunk in chunked.chunks] == [3, 0, 5]
    assert chunked.to_pylist() == VALUES
    assert chunked.null_count == 2


def test_polars_series_keeps_its_name():
    pl = pytest.importorskip("polars")
    result = parse_column(pl.Series("price", CELLS))
    assert isinstance(result, pl.Series)
    assert result.name == "price" and result.dtype == pl.Float64
    assert result.to_list() == VALUES


def test_polars_map_batches():
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"price": CELLS})
    result = frame.with_columns(pl.col("price").map_batches(parse_column))
    assert result["price"].dtype == pl.Float64
    assert result["price"].to_list() == VALUES


# pandas' own kind of result for each kind of input: NumPy-backed dtypes give float64 with NaN,
# nullable ones Float64 with <NA>, ArrowDtype ones double[pyarrow] with nulls.
PANDAS_KINDS = [
    (None, "float64"),
    (object, "float64"),
    ("str", "float64"),
    ("category", "float64"),
    ("string[python]", "Float64"),
    ("string[pyarrow]", "Float64"),
    ("arrow string", "double[pyarrow]"),
    ("arrow large_string", "double[pyarrow]"),
]


@pytest.mark.parametrize(("dtype", "kind"), PANDAS_KINDS)
def test_pandas_series_keeps_index_and_name(dtype, kind):
    pd = pytest.importorskip("pandas")
    if dtype not in (object, "string[python]", "category"):
        pa = pytest.importorskip("pyarrow")
        if isinstance(dtype, str) and dtype.startswith("arrow "):
            dtype = pd.ArrowDtype(getattr(pa, dtype.removeprefix("arrow "))())
    series = pd.Series(
        CELLS, index=[f"row{i}" for i in range(len(CELLS))], name="price", dtype=dtype
    )
    result = parse_column(series)
    assert isinstance(result, pd.Series)
    assert str(result.dtype) == kind
    assert result.name == "price"
    assert list(result.index) == list(series.index)
    assert [None if pd.isna(v) else v for v in result.tolist()] == VALUES
    if kind == "float64":
        assert nan_as_none(result.to_numpy()) == VALUES
    else:
        # Missing cells are pandas' own missing value, not a NaN that is present.
        assert result.isna().tolist() == [v is None for v in VALUES]
        assert int(result.isna().sum()) == VALUES.count(None)


def test_pandas_numeric_series_pass_through():
    pd = pytest.importorskip("pandas")
    result = parse_column(pd.Series([1, None, 3], dtype="Int64", name="n"))
    assert str(result.dtype) == "Float64" and result.name == "n"
    assert result.tolist()[::2] == [1.0, 3.0] and result.isna().tolist() == [False, True, False]
    result = parse_column(pd.Series([1, 2, 3], dtype="int64"))
    assert result.dtype == np.float64 and result.tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    ("dtype", "values"),
    [
        ("float64", [1.5, -0.0, None, 2.0]),
        ("float32", [0.5, None]),
        ("int64", [7, -3]),
        ("Int64", [1, None]),
        ("Float64", [-0.0, None]),
        ("bool", [True, False]),
        ("object", ["2.5k", None, 3]),
    ],
)
def test_pandas_series_without_pyarrow(monkeypatch, dtype, values):
    pd = pytest.importorskip("pandas")
    series = pd.Series(values, dtype=dtype, name="n")
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    result = parse_column(series)
    # Nullable dtypes stay nullable; the others give NumPy's float64.
    kind = "Float64" if dtype in ("Int64", "Float64") else "float64"
    assert isinstance(result, pd.Series) and str(result.dtype) == kind and result.name == "n"
    want = [math.nan if v is None else float(tumbol.parse(v)) for v in values]
    assert same_bits(result.to_numpy(dtype=np.float64, na_value=np.nan).tolist(), want)


def test_numpy_and_sequences_give_numpy_float64():
    for values in (CELLS, tuple(CELLS), iter(CELLS), np.array(CELLS, dtype=object)):
        result = parse_column(values)
        assert isinstance(result, np.ndarray) and result.dtype == np.float64
        assert nan_as_none(result) == VALUES
    text = np.array([c or "" for c in CELLS])
    assert nan_as_none(parse_column(text)) == [v for v in VALUES]
    assert parse_column(np.array([[1, 2], [3, 4]], dtype=np.int8)).tolist() == [
        [1.0, 2.0],
        [3.0, 4.0],
    ]
    assert parse_column(text.reshape(2, 4)).shape == (2, 4)


def string_dtype(**na):
    if not hasattr(np, "dtypes") or not hasattr(np.dtypes, "StringDType"):
        pytest.skip("NumPy without StringDType")
    return np.dtypes.StringDType(**na)


# NumPy keeps a short string inside its item and a longer one in the array's arena; one longer
# than a whole block of gathered texts is read by itself.
STRING_DTYPE_CELLS = [
    "2.5k",
    "x",
    "$3",
    "",
    " \u00a0",
    "\u20ac12,50",
    "\u00a33.5k",
    "1" * 15,
    "1" * 16,
    "1" * 17,
    "Revenue for the year: $1,234,567.89 (audited)",
    "y" * 40_000 + " 5",
    "\U0001f600 7",
]


@pytest.mark.parametrize(
    "na",
    [{}, {"na_object": None}, {"na_object": math.nan}, {"na_object": "n/a"}],
    ids=["no NA", "None", "NaN", "str"],
)
def test_numpy_string_dtype_matches_parse(na):
    cells = [STRING_DTYPE_CELLS[i % len(STRING_DTYPE_CELLS)] for i in range(4100)]
    values = np.array(cells, dtype=string_dtype(**na))
    same_numpy(parse_column(values), cells)
    same_numpy(parse_column(values[::3]), cells[::3])
    assert parse_column(values[:4].reshape(2, 2)).shape == (2, 2)
    # Under the column's own options the same cells read as a pyarrow column does.
    pa = pytest.importorskip("pyarrow")
    arrow = parse_column_with(pa.array(cells)).to_numpy(zero_copy_only=False)
    assert same_bits(parse_column_with(values).tolist(), arrow.tolist())
    if na:
        with_missing = np.array(["1", na["na_object"], "2"], dtype=values.dtype)
        assert nan_as_none(parse_column(with_missing)) == [1.0, None, 2.0]


def test_numpy_string_dtype_errors_name_the_cell():
    values = np.array(["1", "  ", "", "abc", "n/a"], dtype=string_dtype(na_object=None))
    values[2] = None
    with pytest.raises(ValueError, match="no number in the cell at index 3: 'abc'"):
        parse_column(values, errors="raise")


def test_other_arrow_producers_get_a_parsed_column():
    pa = pytest.importorskip("pyarrow")

    class Producer:
        def __init__(self, array):
            self.array = array

        def __arrow_c_array__(self, requested_schema=None):
            return self.array.__arrow_c_array__(requested_schema)

    column = parse_column(Producer(pa.array(CELLS)))
    assert isinstance(column, ParsedColumn)
    assert len(column) == len(CELLS) and column.null_count == 2
    assert pa.array(column).to_pylist() == VALUES
    assert pa.chunked_array(column).to_pylist() == VALUES
    assert nan_as_none(np.asarray(column)) == VALUES


# ----------------------------------------------------------------------------------------------
# Edge columns.


def test_empty_and_all_null_columns():
    pa = pytest.importorskip("pyarrow")
    for kind in (pa.string(), pa.large_string(), pa.string_view()):
        assert parse_column(pa.array([], type=kind)).to_pylist() == []
        assert parse_column(pa.array([None] * 70, type=kind)).to_pylist() == [None] * 70
    assert parse_column(pa.nulls(5)).to_pylist() == [None] * 5
    assert parse_column(pa.chunked_array([], type=pa.string())).to_pylist() == []
    assert parse_column([]).tolist() == []


@pytest.mark.parametrize("kind", ["string_view", "string", "large_string", "list"])
def test_cells_around_the_inline_and_vector_limits(kind):
    # Up to twelve bytes a view holds its text itself; from thirteen on it refers to a buffer.
    # Up to sixteen bytes a cell is read as one vector, with or without bytes after it.
    pa = pytest.importorskip("pyarrow")
    cells = ["", "7", "12345678901", "123456789012", "$1,234.56 US", "1 234,5 \u20ac", None]
    cells += ["1234567890123", "2.5k per unit", "1234567890123456", "12345678901234567"]
    cells += ["$1,234,567.8 USD", "$1,234,567.89 USD", "123456789012345678", "9.87654321012345k"]
    assert {len(c.encode()) for c in cells if c} >= {11, 12, 13, 16, 17, 18}
    if kind == "list":
        same_numpy(parse_column(cells), cells)
    else:
        same(parse_column(pa.array(cells, type=getattr(pa, kind)())).to_pylist(), cells)


@pytest.mark.parametrize("read", [parse_column, parse_column_with], ids=["tumbol", "defaults"])
def test_views_gathered_across_blocks(read):
    # Views are gathered 64 at a time into a buffer of a few KiB: runs of long cells fill it
    # before 64 cells, and a cell longer than the whole buffer is read on its own.
    pa = pytest.importorskip("pyarrow")
    long_cells = [f"costs -${i + 1},250.75 each " + "x" * (60 + i % 50) for i in range(150)]
    huge = "y" * 5000 + " 1.5k"
    cells = ["7", None, "12.5%", *long_cells[:90], huge, "-3", None, *long_cells[90:], huge]
    cells += ["(4,442)", "", "1e5"] * 30
    views = read(pa.array(cells, type=pa.string_view())).to_pylist()
    same_bits(views, read(pa.array(cells, type=pa.string())).to_pylist())
    if read is parse_column:
        same(views, cells)
    else:
        assert views[3] == -1250.75 and views[-3:] == [-4442.0, None, 100000.0]


SLICE_CELLS = ["1", None, "3", "4", None, "6.5", "x", None, "-0", "2k"] * 9


def numbers(pa, cells, type_):
    values = [expected(c) for c in cells]
    if pa.types.is_integer(type_):
        values = [None if v is None else int(v) for v in values]
    return pa.array(values, type=type_)


def wanted(pa, array, cells) -> list[float | None]:
    """What parse_column gives for `array`, made of `cells` by a LAYOUTS entry."""
    if pa.types.is_integer(array.type) or pa.types.is_floating(array.type):
        return [None if v is None else float(v) for v in array.to_pylist()]
    return [expected(c) for c in cells]


# Every layout, with nulls, so that each reads its validity bits from the array's offset.
LAYOUTS = {
    "string": lambda pa, cells: pa.array(cells, type=pa.string()),
    "large_string": lambda pa, cells: pa.array(cells, type=pa.large_string()),
    "string_view": lambda pa, cells: pa.array(cells, type=pa.string_view()),
    "dictionary": lambda pa, cells: pa.array(cells, type=pa.string()).dictionary_encode(),
    "int64": lambda pa, cells: numbers(pa, cells, pa.int64()),
    "float64": lambda pa, cells: numbers(pa, cells, pa.float64()),
    "float32": lambda pa, cells: numbers(pa, cells, pa.float32()),
}


@pytest.mark.parametrize("start", [1, 3, 8, 9, 63, 65])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_slices_with_nulls_in_every_layout(layout, start):
    pa = pytest.importorskip("pyarrow")
    whole = LAYOUTS[layout](pa, SLICE_CELLS)
    array = whole.slice(start)
    assert array.offset == start and array.null_count > 0
    same_bits(parse_column(array).to_pylist(), wanted(pa, whole, SLICE_CELLS)[start:])


@pytest.mark.parametrize("layout", LAYOUTS)
def test_chunks_start_inside_a_validity_byte(layout):
    # Each chunk's cells go to the output bitmap from the bit where the last chunk ended.
    pa = pytest.importorskip("pyarrow")
    pieces = [["1", "2", "3"], ["4", "5"], ["6", None, "8", "x", "-0", "11", "12"], SLICE_CELLS]
    chunks = [LAYOUTS[layout](pa, piece) for piece in pieces]
    result = parse_column(pa.chunked_array(chunks), threads=1)
    assert [len(chunk) for chunk in result.chunks] == [3, 2, 7, len(SLICE_CELLS)]
    want = [
        v for chunk, piece in zip(chunks, pieces, strict=True) for v in wanted(pa, chunk, piece)
    ]
    same_bits(result.to_pylist(), want)


def test_int64_slice():
    pa = pytest.importorskip("pyarrow")
    result = parse_column(pa.array([1, None, 3, 4, None, 6]).slice(1)).to_pylist()
    same_bits(result, [None, 3.0, 4.0, None, 6.0])


@pytest.mark.parametrize(
    ("type_name", "values"),
    [
        ("int8", [-128, 127, None]),
        ("uint64", [2**64 - 1, 0, None]),
        ("int64", [2**63 - 1, -(2**63), None]),
        ("float16", [1.5, -0.0, None]),
        ("float32", [0.1, float("inf"), None]),
        ("float64", [float("nan"), -0.0, None]),
        ("bool_", [True, False, None]),
    ],
)
def test_numeric_arrow_columns_pass_through(type_name, values):
    pa = pytest.importorskip("pyarrow")
    array = pa.array(values, type=getattr(pa, type_name)())
    result = parse_column(array).to_pylist()
    want = [None if v is None else float(v) for v in array.to_pylist()]
    assert result[2] is None
    for got, value in zip(result[:2], want[:2], strict=True):
        assert (math.isnan(got) and math.isnan(value)) or (
            got == value and math.copysign(1, got) == math.copysign(1, value)
        )


@pytest.mark.parametrize(
    "make",
    [
        lambda pa: pa.array([b"12"], type=pa.binary(2)),
        lambda pa: pa.array([1], type=pa.timestamp("s")),
        lambda pa: pa.array([[1]]),
        lambda pa: pa.array([{"a": 1}]),
        lambda pa: pa.array([1], type=pa.duration("s")),
    ],
    ids=["fixed_size_binary", "timestamp", "list", "struct", "duration"],
)
def test_other_arrow_types_are_a_type_error(make):
    pa = pytest.importorskip("pyarrow")
    array = make(pa)
    with pytest.raises(TypeError, match="not of type"):
        parse_column(array)


# ----------------------------------------------------------------------------------------------
# Python cells: parse's rules, and its errors with the cell's index.


def test_numbers_pass_through_as_floats():
    class Number(float):
        def __float__(self):
            return 7.0

    values = [True, 3, 2**70, -0.0, float("inf"), Number(1.0), b"12", 1j, object(), "12"]
    got = parse_column(values).tolist()
    assert got[:6] == [1.0, 3.0, float(2**70), 0.0, float("inf"), 7.0]
    assert math.copysign(1, got[3]) == -1
    assert all(math.isnan(v) for v in got[6:9]) and got[9] == 12.0


def test_surrogate_raises_unicode_encode_error_naming_the_index():
    with pytest.raises(UnicodeEncodeError, match="index 2") as raised:
        parse_column(["1", "2", "x\ud800"])
    assert raised.value.start == 1 and raised.value.object == "x\ud800"
    with pytest.raises(UnicodeEncodeError, match="index 1"):
        parse_column(np.array(["1", "\udfff"]))


class Big(int):
    pass


@pytest.mark.parametrize(
    "values",
    [[1, 10**400], [1, Big(10**400)], np.array([1, Big(10**400)], dtype=object)],
    ids=["int", "int subclass", "object array of an int subclass"],
)
def test_huge_int_raises_overflow_error_naming_the_index(values):
    with pytest.raises(OverflowError, match="the cell at index 1"):
        parse_column(values)


class Label(str):
    def __str__(self):
        return "999"


@pytest.mark.parametrize("kind", [list, lambda cells: np.array(cells, dtype=object)])
def test_str_subclasses_are_read_as_their_text(kind):
    cells = [Label("12"), Label("2.5k"), Label("\u20ac5"), Label("\u4e2d 7\U0001f600"), Label("")]
    same_numpy(parse_column(kind(cells)), cells)
    same_bits(parse_column(kind(cells)).tolist(), [12.0, 2500.0, 5.0, 7.0, math.nan])
    got = parse_column(kind([Label("-1.234,5"), Label("(3)")]), decimal=",", sign=True)
    same_bits(got.tolist(), [-1234.5, -3.0])


@pytest.mark.parametrize("values", ["12", b"12", bytearray(b"1")])
def test_single_texts_are_not_columns(values):
    with pytest.raises(TypeError, match="not a single"):
        parse_column(values)


def test_non_iterables_are_a_type_error():
    with pytest.raises(TypeError, match="not int"):
        parse_column(5)


def test_plain_sequence_without_numpy_names_the_extra(monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError, match=r"tumbol\[columns\]"):
        parse_column(["1"])


# ----------------------------------------------------------------------------------------------
# Threads.


@pytest.mark.parametrize("threads", [1, 2, 3, 8, None])
def test_any_thread_count_gives_the_same_result(threads):
    pa = pytest.importorskip("pyarrow")
    base = ["$1,234.50", None, "2.5k", "n/a", "7", "", "0.5M", None, "x9y"]
    cells = (base * 20011)[:180_001]
    chunked = pa.chunked_array([cells[:70_001], cells[70_001:70_003], cells[70_003:]])
    reference = parse_column(chunked, threads=1)
    result = parse_column(chunked, threads=threads)
    assert result.equals(reference)
    assert [len(c) for c in result.chunks] == [70_001, 2, 109_998]
    assert result.null_count == sum(expected(cell) is None for cell in cells)
    same(result.to_pylist()[:1000], cells[:1000])


def test_parts_share_no_byte_of_the_bitmap():
    # The parts of a threaded conversion write the output bitmap side by side, so each part
    # must cover whole bytes of it: where two parts shared a byte, one would now and then lose
    # the other's bits. Long cells, so that neighbouring parts run at the same time, and a
    # part size (150 cells) that is not a whole number of bytes; sharing loses bits in most
    # runs here.
    pa = pytest.importorskip("pyarrow")
    threads = 64
    long_cell = "USD 1,234,567.25 per lot, " * 40
    cells = [None if i % 4 == 1 else long_cell for i in range(150 * threads - 5)]
    producer = _Producer(pa.array(cells, type=pa.string_view()))
    reference = parse_column(producer, threads=1)
    assert reference.null_count == sum(cell is None for cell in cells)
    for _ in range(60):
        column = parse_column(producer, threads=threads)
        assert column.null_count == reference.null_count
    assert pa.array(column).equals(pa.array(reference))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
def test_one_thread_converts_on_the_calling_thread_without_the_lock():
    # A watcher thread wakes every half millisecond or so while the call runs. The call lets
    # go of the interpreter lock, so the watcher keeps waking (a call that held the lock
    # would let it wake once or twice at most), and threads=1 starts no thread of its own.
    pa = pytest.importorskip("pyarrow")
    cells = pa.repeat(pa.scalar("USD 1,234,567.25 per lot", pa.string()), 3_000_000)
    producer = _Producer(cells)  # a ParsedColumn comes back, with no pyarrow work after
    wakes = 0
    most_threads = 0
    started = threading.Event()
    done = threading.Event()

    def watch():
        nonlocal wakes, most_threads
        while not done.is_set():
            most_threads = max(most_threads, len(os.listdir("/proc/self/task")))
            wakes += 1
            started.set()
            time.sleep(0.0005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        started.wait()
        threads_before = len(os.listdir("/proc/self/task"))  # the watcher's among them
        wakes_before = wakes
        column = parse_column(producer, threads=1)
        wakes_during = wakes - wakes_before
    finally:
        done.set()
        watcher.join()
    assert len(column) == 3_000_000 and column.null_count == 0
    same_bits(np.asarray(column)[[0, -1]].tolist(), [1234567.25, 1234567.25])
    assert wakes_during > 10, wakes_during
    assert most_threads == threads_before, (most_threads, threads_before)


@pytest.mark.parametrize(
    ("threads", "error"), [(0, ValueError), (-1, ValueError), (1.5, TypeError), (True, TypeError)]
)
def test_bad_thread_counts(threads, error):
    with pytest.raises(error, match="threads"):
        parse_column(["1"], threads=threads)


# Offsets changed (by index) and the first faulty cell: a cell that ends past the last offset;
# one near each end, where each thread of a threaded conversion finds its own and the first in
# the column must be named; a decrease to far before the data, which must never be read from;
# a fault every 64 cells after the first, so that the other threads find theirs at once
# while one is still reading the long cells up to the earliest; and every other block of 64
# after the first fault starting far before the data, while in order within itself, so that a
# thread that starts its piece at one must not read it.
@pytest.mark.parametrize(
    ("changes", "faulty"),
    [
        ({150_000: 10**6}, 149_999),
        ({12: 10**6, 190_002: 10**6}, 11),
        ({50_048: -(2**31)}, 50_047),
        ({6_000 + 64 * k: 10**6 for k in range(3_000)}, 5_999),
        ({6_016 + 128 * k: -(2**31) for k in range(1_500)}, 6_015),
    ],
    ids=[
        "past the end",
        "near each end",
        "far before the data",
        "many after the first",
        "blocks that start before the data",
    ],
)
def test_faults_are_reported_the_same_for_any_thread_count(changes, faulty):
    from arrow_structs import ArrayProducer, Builder, offsets32

    # Which thread meets which fault first varies from run to run, more so on a busy machine:
    # threaded runs are repeated, so that one where several threads find theirs comes about.
    for threads in (1, *[4] * 5):
        builder = Builder()
        # The first 6000 cells of 100 digits each, the others of one.
        ends = list(range(0, 600_000, 100)) + list(range(600_000, 794_001))
        for index, offset in changes.items():
            ends[index] = offset
        array = builder.array(
            200_000, [None, builder.buffer(offsets32(ends)), builder.buffer(b"1" * 10**6)]
        )
        producer = ArrayProducer(
            builder.capsule(builder.schema(b"u"), b"arrow_schema"),
            builder.capsule(array, b"arrow_array"),
        )
        with pytest.raises(ValueError, match=f"at cell {faulty} of chunk 0$"):
            parse_column(producer, threads=threads)


# ----------------------------------------------------------------------------------------------
# Leaks: every result and every export of one is freed once nothing refers to it.


def test_results_and_exports_are_freed():
    import gc

    from tumbol_columns import _native

    pa = pytest.importorskip("pyarrow")
    pl = pytest.importorskip("polars")
    pd = pytest.importorskip("pandas")
    gc.collect()
    before = _native.live_columns()
    cells = CELLS * 50
    for _ in range(20):
        parse_column(pa.array(cells))
        parse_column(pa.chunked_array([cells, cells]))
        parse_column(pl.Series("p", cells)).sum()
        parse_column(pd.Series(cells, dtype=object)).sum()
        parse_column(cells)
        column = parse_column(_Producer(pa.array(cells)))
        column.__arrow_c_array__()  # capsules dropped unconsumed
        column.__arrow_c_stream__()
        pa.array(column)
        del column
        with pytest.raises(UnicodeEncodeError):
            parse_column(["1", "\ud800"])
        with pytest.raises(TypeError):
            parse_column(pa.array([[1]]))
    gc.collect()
    assert _native.live_columns() == before
    kept = parse_column(cells)
    assert _native.live_columns() == before + 1
    del kept
    assert _native.live_columns() == before


class _Producer:
    def __init__(self, array):
        self.array = array

    def __arrow_c_array__(self, requested_schema=None):
        return self.array.__arrow_c_array__(requested_schema)
