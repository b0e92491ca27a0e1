"""DuckDB user-defined functions over partitioned Parquet files."""

import pytest

from .harness import check_rows, column_reading, need

duckdb = need("duckdb", "DuckDB", "duckdb")

pytestmark = pytest.mark.duckdb


def test_readme_scalar_function(readme):
    result = readme("### DuckDB", 0)["result"]
    assert result.types == ["BIGINT", "DOUBLE"]
    check_rows(result.fetchall())


def test_scalar_function_needs_types_and_special_null_handling():
    import tumbol
    from duckdb.sqltypes import DOUBLE, VARCHAR

    con = duckdb.connect()
    con.create_function("parse_number", tumbol.parse, [VARCHAR], DOUBLE)
    # With the default handling a None from the function fails the query...
    with pytest.raises(duckdb.InvalidInputException, match="null_handling"):
        con.sql("SELECT parse_number('n/a')").fetchall()
    # ...and a null cell never reaches the function.
    assert con.sql("SELECT parse_number(NULL)").fetchall() == [(None,)]
    with pytest.raises(duckdb.InvalidInputException, match="return type"):
        duckdb.connect().create_function("parse_number", tumbol.parse)


def test_readme_arrow_function_through_parse_column(readme):
    result = readme("### DuckDB", 1)["result"]
    assert result.types == ["BIGINT", "DOUBLE"]
    check_rows(result.fetchall(), column_reading)


def test_arrow_function_is_called_per_batch_with_arrow_arrays(readme):
    namespace = readme("### DuckDB", 1)
    seen = []

    def spy(prices):
        seen.append((type(prices).__module__, len(prices)))
        return namespace["parse_prices"](prices)

    con = namespace["con"]
    con.create_function(
        "spy",
        spy,
        [namespace["VARCHAR"]],
        namespace["DOUBLE"],
        type="arrow",
        null_handling="special",
    )
    rows = con.sql("SELECT id, spy(price) FROM 'prices/*.parquet'").fetchall()
    check_rows(rows, column_reading)
    assert {module.partition(".")[0] for module, _ in seen} == {"pyarrow"}
    # Batches of rows, not one call per row.
    assert len(seen) < len(rows) and sum(size for _, size in seen) == len(rows)
