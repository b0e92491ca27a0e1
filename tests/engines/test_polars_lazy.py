"""Polars lazy queries over partitioned Parquet files, parse_column applied batch by batch."""

import pytest

from .harness import ROWS, check_rows, check_values, column_reading, need

pl = need("polars", "Polars", "dataframe")

pytestmark = pytest.mark.polars


def test_readme_lazy_query_with_map_batches(readme):
    frame = readme("### Polars lazy queries", 0)["frame"]
    assert frame.schema["value"] == pl.Float64
    check_rows(zip(frame["id"], frame["value"], strict=True), column_reading)


@pytest.mark.parametrize("engine", ["in-memory", "streaming"])
def test_lazy_query_after_a_filter_on_each_engine(readme, engine):
    query = readme("### Polars lazy queries", 0)["query"]
    # Rows are dropped before the values are made, and each engine cuts batches its own way.
    frame = query.filter(pl.col("id") % 3 != 0).collect(engine=engine)
    cells = dict(ROWS)
    assert sorted(frame["id"]) == [row_id for row_id in cells if row_id % 3 != 0]
    check_values(
        frame["value"].to_list(), [cells[row_id] for row_id in frame["id"]], column_reading
    )
