"""Numbers of every kind: Python cells of any number type, Arrow decimals, binary and null
columns, as pyarrow, Polars, pandas and DuckDB give them."""

from __future__ import annotations

import math
from decimal import Decimal
from fractions import Fraction

import pytest
from arrow_structs import ArrayProducer, Builder
from float_bits import same_bits
from hypothesis import example, given, settings
from hypothesis import strategies as st
from tumbol_columns import parse_column, parse_value

np = pytest.importorskip("numpy")


def as_list(result) -> list:
    """A result's cells, None where missing, for any kind of result."""
    if isinstance(result, np.ndarray):
        return [None if math.isnan(v) else v for v in result.tolist()]
    return result.to_pylist()


# ----------------------------------------------------------------------------------------------
# Python cells of other number types give float() of them.

NUMBERS = [
    Decimal("12.5"),
    Decimal("-0"),
    Decimal("1e400"),
    Decimal("-1e-400"),
    Decimal("0.1000000000000000055511151231257827021181583404541015625"),
    Fraction(1, 3),
    Fraction(-(10**400), 3**700),
    np.int64(3),
    np.int8(-7),
    np.uint64(2**64 - 1),
    np.float32(1.5),
    np.float16(0.1),
    np.float64(-0.0),
    np.longdouble("0.1"),
    np.bool_(True),
]


@pytest.mark.parametrize(
    "container",
    [list, tuple, lambda cells: np.array(cells, dtype=object)],
    ids=["list", "tuple", "object array"],
)
def test_numbers_of_other_types_give_float_of_them(container):
    cells = ["7", *NUMBERS, None, 2.5, True, 10]
    got = parse_column(container(cells)).tolist()
    want = [7.0, *(float(n) for n in NUMBERS), math.nan, 2.5, 1.0, 10.0]
    assert same_bits(got, want)


def test_numbers_of_other_types_in_a_pandas_object_series():
    pd = pytest.importorskip("pandas")
    series = pd.Series([Decimal("1.25"), "2k", np.int64(4), Fraction(1, 4), None], name="p")
    result = parse_column(series)
    assert result.name == "p" and str(result.dtype) == "float64"
    assert same_bits(result.tolist(), [1.25, 2000.0, 4.0, 0.25, math.nan])


def test_parse_value_gives_float_of_other_number_types_under_reading_options():
    for number in NUMBERS:
        got = parse_value(number, decimal="auto", scale="suffix", sign=True)
        if isinstance(number, int | float):
            assert got is number  # NumPy's float64 is a float: it comes back as it is
        else:
            assert type(got) is float and same_bits([got], [float(number)]), number
    # Objects without __float__ still hold no number.
    for value in [1j, b"12", object()]:
        assert parse_value(value, sign=True) is None


class RaisesInFloat:
    def __init__(self, error: BaseException):
        self.error = error

    def __float__(self):
        raise self.error


class TwoArgumentError(Exception):
    def __init__(self, code: int, text: str):
        super().__init__(code, text)


@pytest.mark.parametrize(
    ("cell", "error", "message"),
    [
        (Decimal("sNaN"), ValueError, "cannot convert signaling NaN to float"),
        (Fraction(10**400), OverflowError, "too large"),
        (RaisesInFloat(TypeError("no float here")), TypeError, "no float here"),
        (RaisesInFloat(ZeroDivisionError("zero")), ZeroDivisionError, "zero"),
    ],
    ids=["signalling NaN", "overflow", "TypeError", "ZeroDivisionError"],
)
def test_an_exception_from_float_propagates_naming_the_index(cell, error, message):
    for container in (list, lambda cells: np.array(cells, dtype=object)):
        with pytest.raises(error) as raised:
            parse_column(container(["1", None, "2", cell, "3"]))
        assert message in str(raised.value)
        assert "(the cell at index 3)" in str(raised.value)
        # The exception float() raised is kept as the cause, with its traceback.
        assert type(raised.value.__cause__) is type(raised.value)
        assert message in str(raised.value.__cause__)


def test_an_exception_of_another_kind_gets_the_index_as_a_note():
    error = TwoArgumentError(7, "bad")
    with pytest.raises(TwoArgumentError) as raised:
        parse_column(["1", RaisesInFloat(error)])
    assert raised.value is error and raised.value.args == (7, "bad")
    assert raised.value.__notes__ == ["the cell at index 1"]


def test_an_interrupt_in_float_propagates_as_it_is():
    with pytest.raises(KeyboardInterrupt) as raised:
        parse_column([RaisesInFloat(KeyboardInterrupt())])
    assert raised.value.__notes__ == ["the cell at index 0"]


# ----------------------------------------------------------------------------------------------
# Arrow decimals: the correctly rounded float64 of each value, which float(Decimal) gives.

pa = pytest.importorskip("pyarrow")

WIDTHS = {
    32: (9, "decimal32"),
    64: (18, "decimal64"),
    128: (38, "decimal128"),
    256: (76, "decimal256"),
}


def decimal_array(integers: list[int | None], bits: int, scale: int, precision: int | None = None):
    """A decimal array of these unscaled integers, from raw two's complement bytes: values
    beyond the precision, and any scale, as a producer may hand them over."""
    digits, name = WIDTHS[bits]
    data = b"".join(
        (0 if v is None else v).to_bytes(bits // 8, "little", signed=True) for v in integers
    )
    validity = None
    if None in integers:
        mask = sum(1 << i for i, v in enumerate(integers) if v is not None)
        validity = pa.py_buffer(mask.to_bytes((len(integers) + 7) // 8, "little"))
    kind = getattr(pa, name)(precision or digits, scale)
    return pa.Array.from_buffers(kind, len(integers), [validity, pa.py_buffer(data)])


def exact(integer: int, scale: int) -> float:
    # The Decimal constructor is exact and float(Decimal) correctly rounded.
    return float(Decimal(f"{integer}e{-scale}"))


def integers_of(bits: int):
    digits = WIDTHS[bits][0]
    limit = 10**digits - 1
    return st.one_of(
        st.integers(-limit, limit),  # within the precision
        st.integers(-(2 ** (bits - 1)), 2 ** (bits - 1) - 1),  # any value of the width
        st.integers(-limit // 10 ** (digits // 3), limit // 10 ** (digits // 3)).map(
            lambda n: n * 10 ** (digits // 3)
        ),  # trailing zeros
        st.sampled_from([0, 1, -1, limit, -limit, 2 ** (bits - 1) - 1, -(2 ** (bits - 1))]),
    )


@pytest.mark.parametrize("bits", sorted(WIDTHS))
@settings(max_examples=300, deadline=None)
@given(data=st.data())
def test_decimals_are_correctly_rounded(bits, data):
    integers = data.draw(st.lists(integers_of(bits), min_size=1, max_size=8))
    scale = data.draw(
        st.one_of(
            st.integers(-30, 60),  # everyday scales, negative ones too
            st.integers(-420, 420),  # out to the edges of the binary64 range
        )
    )
    got = parse_column(decimal_array(integers, bits, scale)).to_pylist()
    assert same_bits(got, [exact(v, scale) for v in integers])


@pytest.mark.parametrize("bits", sorted(WIDTHS))
@pytest.mark.parametrize(
    "scale",
    [0, 1, 22, 23, -22, -23, 300, 308, 309, 330, 400, -280, -300, -310, 2**31 - 1, -(2**31)],
)
def test_decimals_at_the_extremes(bits, scale):
    digits = WIDTHS[bits][0]
    integers = [10**digits - 1, -(10**digits - 1), 2 ** (bits - 1) - 1, -(2 ** (bits - 1)), 1, -1]
    integers += [2**53 + 1, 10**digits // 7, 5 * 10 ** (digits - 1)] if bits > 32 else [10**8 + 1]
    got = parse_column(decimal_array(integers, bits, scale)).to_pylist()
    assert same_bits(got, [exact(v, scale) for v in integers])


@example(text="4.9406564584124654E-324")  # the smallest subnormal
@example(text="2.4703282292062327208828439643411068618252990130716238221279284125033775364E-324")
@example(text="1.7976931348623158079372897140530341507993413271003782693617377898044496E+308")
@example(text="9007199254740993")  # halfway between two binary64 values
@settings(max_examples=200, deadline=None)
@given(text=st.decimals(allow_nan=False, allow_infinity=False, places=None).map(lambda d: f"{d:E}"))
def test_decimal256_of_halfway_and_range_edge_values(text):
    # Each value's 76 leading digits, as the unscaled integer of a decimal256.
    value = Decimal(text)
    sign, digit_tuple, exponent = value.as_tuple()
    digits = "".join(map(str, digit_tuple))[:76] or "0"
    exponent += len(digit_tuple) - len(digits)
    integer = int(digits) * (-1 if sign else 1)
    got = parse_column(decimal_array([integer], 256, -exponent)).to_pylist()
    assert same_bits(got, [exact(integer, -exponent)])


def test_null_decimal_cells_are_missing_whatever_their_bytes():
    array = decimal_array([125, None, -3], 128, 2)
    garbage = pa.py_buffer(b"\xff" * 48)
    junk = pa.Array.from_buffers(array.type, 3, [array.buffers()[0], garbage])
    assert parse_column(array).to_pylist() == [1.25, None, -0.03]
    assert parse_column(junk).to_pylist() == [-1e-2, None, -1e-2]


def test_decimal_columns_keep_chunks_offsets_and_dictionaries():
    values = [Decimal("1.25"), None, Decimal("-7.50"), Decimal("9999999.99")]
    want = [None if v is None else float(v) for v in values]
    array = pa.array(values, pa.decimal128(10, 2))
    assert parse_column(array).to_pylist() == want
    assert parse_column(array.slice(1)).to_pylist() == want[1:]
    chunked = parse_column(pa.chunked_array([array[:2], array[2:]]))
    assert [len(c) for c in chunked.chunks] == [2, 2] and chunked.to_pylist() == want
    assert parse_column(array.dictionary_encode()).to_pylist() == want
    for kind in (pa.decimal32(9, 2), pa.decimal64(18, 2), pa.decimal256(60, 2)):
        assert parse_column(array.cast(kind)).to_pylist() == want


def test_polars_decimal_and_duckdb_decimal_columns():
    pl = pytest.importorskip("polars")
    series = pl.Series("price", [Decimal("12.50"), None, Decimal("-0.01")])
    assert series.dtype == pl.Decimal
    result = parse_column(series)
    assert result.dtype == pl.Float64 and result.name == "price"
    assert result.to_list() == [12.5, None, -0.01]
    duckdb = pytest.importorskip("duckdb")
    table = duckdb.sql(
        "select 12.34::DECIMAL(10,2) as small, 1.5::DECIMAL(38,10) as wide, "
        "123456789012345678.9::DECIMAL(19,1) as long union all select null, -3.25, -1"
    ).to_arrow_table()
    assert parse_column(table["small"]).to_pylist() == [12.34, None]
    assert parse_column(table["wide"]).to_pylist() == [1.5, -3.25]
    assert parse_column(table["long"]).to_pylist() == [123456789012345678.9, -1.0]


def test_pandas_arrow_decimal_series_gives_double_pyarrow():
    pd = pytest.importorskip("pandas")
    series = pd.Series(
        pa.array([Decimal("1.5"), None], pa.decimal128(5, 1)),
        dtype=pd.ArrowDtype(pa.decimal128(5, 1)),
    )
    result = parse_column(series)
    assert str(result.dtype) == "double[pyarrow]" and result.isna().tolist() == [False, True]
    assert result.iloc[0] == 1.5


# ----------------------------------------------------------------------------------------------
# Binary columns are read as UTF-8 text, exactly as text columns with the same bytes are.

BINARY_TYPES = [pa.binary(), pa.large_binary(), pa.binary_view()]
TEXT_OF = {pa.binary(): pa.string(), pa.large_binary(): pa.large_string()}


@pytest.mark.parametrize("kind", BINARY_TYPES, ids=str)
@settings(max_examples=60, deadline=None)
@given(texts=st.lists(st.one_of(st.none(), st.text(max_size=30)), max_size=20))
def test_binary_cells_read_as_their_text(kind, texts):
    options = {"decimal": "auto", "scale": "suffix", "sign": True}
    cells = [None if t is None else t.encode() for t in texts]
    binary = pa.array(cells, kind)
    text = pa.array(texts, pa.string())
    for rules in ({}, options):
        want = parse_column(text, **rules).to_pylist()
        assert same_bits(parse_column(binary, **rules).to_pylist(), want)
        assert same_bits(parse_column(binary.dictionary_encode(), **rules).to_pylist(), want)


@pytest.mark.parametrize("kind", list(TEXT_OF), ids=str)
def test_binary_bytes_that_are_not_utf8_read_as_a_text_column_would(kind):
    cells = [b"\xff12", b"1\x80,5", b"\xc3", b"$\xe2\x82 3k", b"\x00 7"]
    binary = pa.array(cells, kind)
    # The same bytes in a text column, which no validation stands between.
    text = pa.Array.from_buffers(TEXT_OF[kind], len(cells), binary.buffers())
    assert same_bits(parse_column(binary).to_pylist(), parse_column(text).to_pylist())
    assert parse_column(binary).to_pylist()[0] == 12.0


def test_polars_binary_column():
    pl = pytest.importorskip("polars")
    cells = [b"$1,234.50", None, b"n/a", b"about 2.5k units, a text past twelve bytes"]
    result = parse_column(pl.Series("raw", cells))
    assert result.name == "raw" and result.dtype == pl.Float64
    assert (
        result.to_list()
        == parse_column(pl.Series("raw", [c and c.decode() for c in cells])).to_list()
    )
    assert result.to_list() == [1234.5, None, None, 2500.0]


# ----------------------------------------------------------------------------------------------
# Columns of the null type are all missing, with or without the validity buffer some
# producers pass.


def test_null_columns_are_all_missing():
    assert parse_column(pa.nulls(3)).to_pylist() == [None] * 3
    assert parse_column(pa.chunked_array([pa.nulls(2), pa.nulls(0)], pa.null())).null_count == 2
    pl = pytest.importorskip("polars")
    series = pl.Series("empty", [None, None, None])
    assert series.dtype == pl.Null
    result = parse_column(series)
    assert result.dtype == pl.Float64 and result.name == "empty"
    assert result.to_list() == [None] * 3


@pytest.mark.parametrize(
    "buffers", [[], [None], [b"\xff"]], ids=["none", "null validity", "validity"]
)
def test_hand_built_null_arrays_release_once(buffers):
    builder = Builder()
    array = builder.array(
        4, [None if b is None else builder.buffer(b) for b in buffers], null_count=4
    )
    producer = ArrayProducer(
        builder.capsule(builder.schema(b"n"), b"arrow_schema"),
        builder.capsule(array, b"arrow_array"),
    )
    column = parse_column(producer)
    assert column.null_count == 4
    assert all(math.isnan(v) for v in memoryview(column).cast("B").cast("d").tolist())
    del column, producer
    assert builder.released() == {"schema": 1, "array": 1}


def test_hand_built_decimal256_with_offset_and_nulls_releases_once():
    builder = Builder()
    integers = [5, -(2**255), 10**75 + 1]
    data = b"".join(v.to_bytes(32, "little", signed=True) for v in integers)
    array = builder.array(
        2, [builder.buffer(bytes([0b101])), builder.buffer(data)], null_count=1, offset=1
    )
    producer = ArrayProducer(
        builder.capsule(builder.schema(b"d:76,-3,256"), b"arrow_schema"),
        builder.capsule(array, b"arrow_array"),
    )
    column = parse_column(producer)
    got = memoryview(column).cast("B").cast("d").tolist()
    assert math.isnan(got[0]) and same_bits(got[1:], [exact(10**75 + 1, -3)])
    assert column.null_count == 1
    del column, producer
    assert builder.released() == {"schema": 1, "array": 1}
