"""DuckDB user-defined functions over partitioned Parquet files."""

import pytest

from .harness import check_rows, need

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
