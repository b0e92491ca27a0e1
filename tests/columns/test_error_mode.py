"""errors="raise": the first cell that holds a text without a number raises ValueError naming
its index and the start of its text, for every kind of column; nulls and blank texts stay
missing. The default, "coerce", makes such cells missing."""

import math
import re

import pytest
from tumbol_columns import parse_column, parse_value

np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")

# Index 6 is the first text without a number; the blank texts and the null before it are not.
CELLS = ["1", None, "", " \t\n", "\u3000\u00a0", "2k", "n/a", "x", "3"]
FIRST_BAD = 6


def cells_of(kind):
    texts = [cell if cell is not None else "" for cell in CELLS]
    makers = {
        "list": lambda: list(CELLS),
        "tuple": lambda: tuple(CELLS),
        "numpy object": lambda: np.array(CELLS, dtype=object),
        "numpy str": lambda: np.array(texts, dtype=str),
        "arrow string": lambda: pa.array(CELLS, type=pa.string()),
        "arrow large_string": lambda: pa.array(CELLS, type=pa.large_string()),
        "arrow string_view": lambda: pa.array(CELLS, type=pa.string_view()),
        "arrow dictionary": lambda: pa.array(CELLS, type=pa.string()).dictionary_encode(),
        "arrow chunked": lambda: pa.chunked_array([CELLS[:4], [], CELLS[4:]]),
    }
    if kind.startswith("pandas"):
        pd = pytest.importorskip("pandas")
        dtype = kind.partition(" ")[2]
        return pd.Series(CELLS, dtype=dtype)
    if kind == "polars":
        pl = pytest.importorskip("polars")
        return pl.Series("p", CELLS)
    return makers[kind]()


KINDS = [
    "list",
    "tuple",
    "numpy object",
    "numpy str",
    "arrow string",
    "arrow large_string",
    "arrow string_view",
    "arrow dictionary",
    "arrow chunked",
    "pandas object",
    "pandas str",
    "pandas string[pyarrow]",
    "pandas string[python]",
    "pandas category",
    "polars",
]


def as_list(result):
    if hasattr(result, "to_pylist"):
        values = result.to_pylist()
    else:
        values = list(result.to_list() if hasattr(result, "to_list") else result.tolist())
    # pandas' nullable results hold pd.NA where a cell is missing.
    return [
        None if v is None or type(v).__name__ == "NAType" or math.isnan(v) else v for v in values
    ]


@pytest.mark.parametrize("kind", KINDS)
def test_first_text_without_a_number_raises(kind):
    with pytest.raises(ValueError, match=rf"^no number in the cell at index {FIRST_BAD}: 'n/a'$"):
        parse_column(cells_of(kind), errors="raise")
    # The same cells coerced: missing where no number, the blank texts and the null too.
    assert as_list(parse_column(cells_of(kind))) == [1.0, None, None, None, None, 2000.0] + [
        None,
        None,
        3.0,
    ]
    assert as_list(parse_column(cells_of(kind), errors="coerce")) == as_list(
        parse_column(cells_of(kind))
    )


@pytest.mark.parametrize("kind", ["list", "arrow string", "arrow string_view", "numpy str"])
def test_columns_whose_texts_all_read_or_are_blank_do_not_raise(kind):
    cells = [c if c not in ("n/a", "x") else "4" for c in CELLS]
    values = parse_column(list(cells) if kind == "list" else _arrow_or_numpy(kind, cells))
    raised = parse_column(
        list(cells) if kind == "list" else _arrow_or_numpy(kind, cells), errors="raise"
    )
    assert as_list(raised) == as_list(values)


def _arrow_or_numpy(kind, cells):
    if kind == "numpy str":
        return np.array([c or "" for c in cells], dtype=str)
    return pa.array(cells, type=pa.string_view() if "view" in kind else pa.string())


@pytest.mark.parametrize(
    ("text", "shown"),
    [
        ("x" * 40, "x" * 40),
        ("x" * 41, "x" * 40 + "\u2026"),
        ("\u00e9" * 100, "\u00e9" * 40 + "\u2026"),  # two bytes a character in UTF-8
        ("\U0001f600" * 60, "\U0001f600" * 40 + "\u2026"),  # four
        ("ab\ncd", "ab\ncd"),  # shown by repr
    ],
)
def test_the_excerpt_is_bounded(text, shown):
    message = f"no number in the cell at index 1: {shown!r}"
    for column in (["1", text], pa.array(["1", text]), np.array(["1", text])):
        with pytest.raises(ValueError) as raised:
            parse_column(column, errors="raise")
        assert str(raised.value) == message


def test_malformed_utf8_is_shown_replaced():
    column = pa.array([b"1", b"\xff\xfeabc"], type=pa.binary()).cast(pa.string(), safe=False)
    with pytest.raises(ValueError, match=re.escape("index 1: '\ufffd\ufffdabc'")):
        parse_column(column, errors="raise")


def test_index_counts_across_chunks_and_threads():
    # Enough cells that the conversion runs on several threads; two bad cells, the first named.
    cells = ["1.5"] * 300_000
    cells[200_001] = "bad"
    cells[250_000] = "worse"
    chunked = pa.chunked_array([cells[:100_000], cells[100_000:]])
    for threads in (1, 4):
        with pytest.raises(ValueError, match=r"index 200001: 'bad'$"):
            parse_column(chunked, errors="raise", threads=threads)


def test_dictionary_entries_count_only_where_a_cell_refers_to_them():
    dictionary = pa.DictionaryArray.from_arrays(
        pa.array([0, 2, None, 0]), pa.array(["1", "unused, no number", "2"])
    )
    assert as_list(parse_column(dictionary, errors="raise")) == [1.0, 2.0, None, 1.0]
    referred = pa.DictionaryArray.from_arrays(pa.array([0, 1]), pa.array(["1", "none here"]))
    with pytest.raises(ValueError, match=r"index 1: 'none here'$"):
        parse_column(referred, errors="raise")


@pytest.mark.parametrize(
    "column",
    [
        lambda: pa.array([1.0, None, math.nan]),
        lambda: pa.array([1, None], type=pa.int64()),
        lambda: pa.nulls(3, type=pa.string()),
        lambda: np.array([1.0, math.nan]),
        lambda: [None, 1.5, math.nan, b"12", object()],  # objects that hold no text
    ],
)
def test_numbers_nulls_and_other_objects_never_raise(column):
    assert as_list(parse_column(column(), errors="raise")) == as_list(parse_column(column()))


def test_strict_refusals_raise_too():
    with pytest.raises(ValueError, match=r"index 1: '2024-01-15'$"):
        parse_column(["1", "2024-01-15"], strict=True, errors="raise")
    assert as_list(parse_column(["1", "2024-01-15"], errors="raise")) == [1.0, 2024.0]


@pytest.mark.parametrize(
    ("value", "expected"),
    [("12", 12), ("", None), ("   ", None), (None, None), (b"12", None), (2.5, 2.5)],
)
def test_parse_value_raises_only_for_a_text_without_a_number(value, expected):
    assert parse_value(value, errors="raise") == expected


@pytest.mark.parametrize("text", ["n/a", "\u200b", "x" * 100])
def test_parse_value_names_the_text(text):
    # A zero-width space is no whitespace.
    with pytest.raises(ValueError, match=r"^no number in '"):
        parse_value(text, errors="raise")
    assert parse_value(text) is None


@pytest.mark.parametrize("errors", ["ignore", "RAISE", None, 1])
def test_unknown_error_modes(errors):
    message = f"errors must be one of 'coerce', 'raise', not {errors!r}"
    with pytest.raises(ValueError) as raised:
        parse_column(["1"], errors=errors)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        parse_value("1", errors=errors)
    assert str(raised.value) == message


# Python cells are gathered into blocks of a few thousand and read a block at a time: the first
# fault is raised whichever block it is in, before any later cell's own float() runs.


class Loud:
    """A number whose float() is noted."""

    calls = 0

    def __float__(self):
        Loud.calls += 1
        return 1.0


@pytest.mark.parametrize(
    ("faults", "error", "index"),
    [
        ({4500: "abc"}, ValueError, 4500),
        ({2047: "abc", 2048: "\ud800"}, ValueError, 2047),
        ({3000: "x\ud800", 4500: "abc"}, UnicodeEncodeError, 3000),
        ({2048: "abc", 2049: 10**400}, ValueError, 2048),
        ({2049: 10**400, 4000: "abc"}, OverflowError, 2049),
        ({6000: "\u20ac a", 6001: "b"}, ValueError, 6000),
        ({16383: "abc", 16384: "zz"}, ValueError, 16383),
    ],
)
@pytest.mark.parametrize("kind", ["list", "object"])
def test_the_first_fault_of_later_blocks_is_raised(kind, faults, error, index):
    np = pytest.importorskip("numpy")
    cells: list[object] = ["12.5", "", "2.5k", None, 3] * 4000
    for at, cell in faults.items():
        cells[at] = cell
    cells[index + 1 :] = [Loud() if i % 7 == 0 else c for i, c in enumerate(cells[index + 1 :])]
    Loud.calls = 0
    column = cells if kind == "list" else np.array(cells, dtype=object)
    with pytest.raises(error, match=f"index {index}\\b"):
        parse_column(column, errors="raise")
    assert Loud.calls == 0


@pytest.mark.parametrize(
    ("at", "cell"), [(0, "abc"), (2047, "n/a"), (2048, "\u20ac x"), (9999, "x")]
)
def test_numpy_str_faults_in_later_blocks(at, cell):
    np = pytest.importorskip("numpy")
    cells = ["12.5", " ", "2.5k", "\u20ac3"] * 2500
    cells[at] = cell
    with pytest.raises(ValueError, match=f"index {at}: {re.escape(repr(cell))}"):
        parse_column(np.array(cells, dtype=str), errors="raise")
    cells[at] = "\u00a0"
    assert math.isnan(parse_column(np.array(cells, dtype=str), errors="raise")[at])
