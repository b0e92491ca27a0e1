"""tumbol.parse applied element-wise by real data-frame libraries (pip install '.[dataframe]')."""

import math

import pytest
import tumbol

# Cells and what parse makes of them, shared by the libraries below.
WHOLE = [("1,234", 1234), ("2.5k", 2500), ("$3M", 3_000_000), ("USD 12", 12)]
FRACTIONAL = [("$1,234.50", 1234.5), ("0.5", 0.5), ("1.23456k", 1234.5600000000002)]
NO_NUMBER = ["n/a", "", "approx. 5"]


@pytest.fixture
def pd():
    return pytest.importorskip("pandas", reason="needs pandas (pip install '.[dataframe]')")


@pytest.fixture
def pl():
    return pytest.importorskip("polars", reason="needs Polars (pip install '.[dataframe]')")


# pandas
def test_pandas_map_gives_an_integer_column_for_whole_results(pd):
    cells = pd.Series([text for text, _ in WHOLE])
    result = cells.map(tumbol.parse)
    assert str(result.dtype) == "int64"
    assert result.tolist() == [value for _, value in WHOLE]


def test_pandas_map_mixes_numbers_text_and_missing_cells(pd):
    rows = [*WHOLE, *FRACTIONAL, *((text, None) for text in NO_NUMBER), (None, None), (7, 7)]
    cells = pd.Series([cell for cell, _ in rows], dtype=object)
    result = cells.map(tumbol.parse)
    # pandas infers float64 for the mixed column and stores None as NaN.
    assert str(result.dtype) == "float64"
    for (cell, expected), got in zip(rows, result.tolist(), strict=True):
        if expected is None:
            assert math.isnan(got), cell
        else:
            assert got == expected, cell


def test_pandas_map_keeps_python_objects_with_object_dtype(pd):
    frame = pd.DataFrame({"price": ["$1.25M", "0.5", "n/a"]})
    # map would infer float64 here; building the column with dtype=object keeps int and None.
    frame["value"] = pd.Series(map(tumbol.parse, frame["price"]), dtype=object, index=frame.index)
    assert frame["value"].map(type).tolist() == [int, float, type(None)]
    assert frame["value"].tolist()[:2] == [1_250_000, 0.5]


# Polars
def test_polars_map_elements_with_a_matching_return_dtype(pl):
    whole = pl.Series("cells", [text for text, _ in WHOLE] + [*NO_NUMBER, None])
    assert whole.map_elements(tumbol.parse, return_dtype=pl.Int64).to_list() == [
        *(value for _, value in WHOLE),
        *(None for _ in NO_NUMBER),
        None,
    ]
    fractional = pl.Series("cells", [text for text, _ in FRACTIONAL])
    result = fractional.map_elements(tumbol.parse, return_dtype=pl.Float64)
    assert result.dtype == pl.Float64
    assert result.to_list() == [value for _, value in FRACTIONAL]


def test_polars_expression_in_a_data_frame(pl):
    frame = pl.DataFrame({"views": ["1.2k", "3M", "n/a", "17"]})
    result = frame.with_columns(
        pl.col("views").map_elements(tumbol.parse, return_dtype=pl.Int64).alias("count")
    )
    assert result["count"].to_list() == [1200, 3_000_000, None, 17]


def test_polars_mixed_whole_and_fractional_results_need_a_non_strict_column(pl):
    # parse returns int for whole values, and map_elements refuses an int in a Float64 column;
    # building the column with strict=False converts instead.
    cells = [text for text, _ in FRACTIONAL + WHOLE]
    with pytest.raises(pl.exceptions.SchemaError):
        pl.Series(cells).map_elements(tumbol.parse, return_dtype=pl.Float64)
    column = pl.Series("value", map(tumbol.parse, cells), dtype=pl.Float64, strict=False)
    assert column.to_list() == [float(value) for _, value in FRACTIONAL + WHOLE]
