"""Dask on a local cluster of two worker processes, reading partitioned CSV and Parquet."""

import pytest

from .harness import check_rows, column_reading, need

need("dask.dataframe", "Dask", "dask")
need("distributed", "Dask", "dask")

pytestmark = pytest.mark.dask


def test_readme_per_value_map_on_csv_partitions(readme, dask_client):
    frame = readme("### Dask", 0)["frame"]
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
    frame = readme("### Dask", 1)["frame"]
    assert frame.npartitions > 1
    assert str(frame["value"].dtype) == "Float64"
    result = frame.compute()
    # Text read as the nullable string dtype comes back nullable, as meta says.
    assert str(result["value"].dtype) == "Float64"
    values = [
        None if missing else value
        for value, missing in zip(result["value"].tolist(), result["value"].isna(), strict=True)
    ]
    check_rows(zip(result["id"], values, strict=True), column_reading)
