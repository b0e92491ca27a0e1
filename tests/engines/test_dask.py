"""Dask on a local cluster of two worker processes, reading partitioned CSV and Parquet."""

import pytest

from .harness import OPTIONS, check_rows, check_values, need

need("dask.dataframe", "Dask", "dask")
need("distributed", "Dask", "dask")

pytestmark = pytest.mark.dask


def cells_of(series):
    """A computed Series' values, None where missing (NaN or <NA>)."""
    return [
        None if missing else value
        for value, missing in zip(series.tolist(), series.isna(), strict=True)
    ]


def test_readme_parse_column_of_a_dask_series(readme, dask_client):
    import dask.dataframe as dd

    frame = readme("### Dask", 0)["frame"]
    # Lazy until computed, and typed beforehand: Dask reads text as the nullable string dtype,
    # for which parse_column gives the nullable Float64.
    assert isinstance(frame["value"], dd.Series) and str(frame["value"].dtype) == "Float64"
    result = frame.compute()
    assert str(result["value"].dtype) == "Float64"
    check_rows(zip(result["id"], cells_of(result["value"]), strict=True), {"decimal": "auto"})


def test_readme_per_value_map_on_csv_partitions(readme, dask_client):
    frame = readme("### Dask", 1)["frame"]
    assert frame.npartitions > 1
    assert str(frame["value"].dtype) == "float64"
    result = frame.compute()
    # Every partition came back as float64, whatever pandas inferred for it on its own.
    assert str(result["value"].dtype) == "float64"
    check_rows(zip(result["id"], result["value"].tolist(), strict=True))
    # The work ran on the cluster's workers, not in this process.
    assert dask_client.run(lambda: __import__("tumbol").parse("2.5k")).keys() == set(
        dask_client.scheduler_info()["workers"]
    )


def test_readme_map_partitions_on_parquet_partitions(readme, dask_client):
    frame = readme("### Dask", 2)["frame"]
    assert frame.npartitions > 1
    assert str(frame["value"].dtype) == "Float64"
    result = frame.compute()
    # Text read as the nullable string dtype comes back nullable, as meta says.
    assert str(result["value"].dtype) == "Float64"
    check_rows(zip(result["id"], cells_of(result["value"]), strict=True), {})


@pytest.mark.parametrize("options", [{}, OPTIONS], ids=["defaults", "options"])
@pytest.mark.parametrize("source", ["parquet", "csv"])
def test_a_dask_series_gives_a_lazy_series(price_files, dask_client, options, source):
    import dask.dataframe as dd
    from tumbol_columns import parse_column

    if source == "parquet":
        # Indexed by id, with known divisions, which the result keeps.
        frame = dd.read_parquet(str(price_files / "prices")).set_index("id", sorted=True)
    else:
        # A fresh 0.. index in every partition.
        frame = dd.read_csv(str(price_files / "prices-*.csv"), dtype={"price": "string"})
    values = parse_column(frame["price"], **options)
    # Nothing has run yet: a collection of as many partitions, typed as parse_column answers
    # the nullable text of every partition, named as the column.
    assert isinstance(values, dd.Series)
    assert values.npartitions == frame.npartitions > 1
    assert str(values.dtype) == "Float64" and values.name == "price"
    assert values.divisions == frame.divisions
    result = values.compute()
    cells = frame["price"].compute()
    assert result.index.equals(cells.index) and str(result.dtype) == "Float64"
    check_values(cells_of(result), cells_of(cells), options)
    if source == "parquet":
        check_rows(zip(result.index, cells_of(result), strict=True), options)


def test_a_dask_frame_is_refused(price_files):
    import dask.dataframe as dd
    from tumbol_columns import parse_column

    frame = dd.read_parquet(str(price_files / "prices"))
    with pytest.raises(TypeError, match=r"one column, not a dask DataFrame: pass one of its"):
        parse_column(frame)
    with pytest.raises(ValueError, match="decimal must be one of"):
        parse_column(frame["price"], decimal="x")
