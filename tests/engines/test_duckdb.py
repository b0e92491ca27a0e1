"""DuckDB user-defined functions over partitioned Parquet files."""

import re

import pytest

from .harness import OPTIONS, ROWS, check_rows, expected, need

duckdb = need("duckdb", "DuckDB", "duckdb")

pytestmark = pytest.mark.duckdb


def test_readme_registered_function(readme):
    result = readme("### DuckDB", 0)["result"]
    assert result.types == ["BIGINT", "DOUBLE"]
    check_rows(result.fetchall(), {"decimal": "auto"})


def test_readme_scalar_function(readme):
    result = readme("### DuckDB", 1)["result"]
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
    result = readme("### DuckDB", 2)["result"]
    assert result.types == ["BIGINT", "DOUBLE"]
    check_rows(result.fetchall(), {})


def test_arrow_function_is_called_per_batch_with_arrow_arrays(readme):
    namespace = readme("### DuckDB", 2)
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
    check_rows(rows, {})
    assert {module.partition(".")[0] for module, _ in seen} == {"pyarrow"}
    # Batches of rows, not one call per row.
    assert len(seen) < len(rows) and sum(size for _, size in seen) == len(rows)


@pytest.fixture
def registered(price_files, monkeypatch):
    """A connection beside the test files, and register() for it."""
    import tumbol_columns.duckdb

    monkeypatch.chdir(price_files)
    con = duckdb.connect()
    return con, lambda **arguments: tumbol_columns.duckdb.register(con, **arguments)


@pytest.mark.parametrize("options", [{}, OPTIONS], ids=["defaults", "options"])
def test_registered_function_reads_text_and_bytes(registered, options):
    con, register = registered
    assert register(**options) is con
    result = con.sql(
        "SELECT id, tumbol_parse(price) AS text, tumbol_parse(encode(price)) AS bytes, "
        "typeof(tumbol_parse(price)) AS type FROM 'prices/*.parquet'"
    )
    rows = result.fetchall()
    assert {row[3] for row in rows} == {"DOUBLE"}
    check_rows([(row[0], row[1]) for row in rows], options)
    # A BLOB is read as the UTF-8 text it holds.
    check_rows([(row[0], row[2]) for row in rows], options)


def test_registered_function_in_other_queries_on_the_connection(registered):
    con, register = registered
    register(name="parse_price")
    # A filter, a grouping, a join, NULL and a literal: everywhere a scalar function may stand.
    rows = con.sql(
        "SELECT count(*), sum(parse_price(price)) FROM 'prices/*.parquet' "
        "WHERE parse_price(price) > 1000"
    ).fetchall()
    want = [v for v in (expected(cell, {}) for _, cell in ROWS) if v is not None and v > 1000]
    assert rows == [(len(want), pytest.approx(sum(want)))]
    assert con.sql(
        "SELECT parse_price(NULL), parse_price('2.5k'), parse_price('n/a'), "
        "parse_price('\\xff12'::BLOB), parse_price(CAST(NULL AS BLOB)), "
        "parse_price(CAST(NULL AS VARCHAR))"
    ).fetchall() == [(None, 2500.0, None, 12.0, None, None)]
    # The macro folds to one call of the function for the argument's type.
    plan = con.sql("EXPLAIN SELECT parse_price(price) FROM 'prices/*.parquet'").fetchall()
    assert "parse_price__varchar(price)" in plan[0][1] and "CASE" not in plan[0][1]
    # Only on this connection.
    with pytest.raises(duckdb.CatalogException):
        duckdb.connect().sql("SELECT parse_price('1')").fetchall()


def test_register_checks_its_options_and_name(registered):
    con, register = registered
    with pytest.raises(ValueError, match="decimal must be one of"):
        register(decimal="x")
    register()
    with pytest.raises(duckdb.NotImplementedException, match="already created"):
        register(scale="none")
    # A name a macro of the connection holds: nothing of the registration is left.
    con.execute("CREATE TEMP MACRO taken(x) AS x")
    with pytest.raises(duckdb.CatalogException, match="taken"):
        register(name="taken")
    for leftover in ("taken__varchar", "taken__blob"):
        with pytest.raises(duckdb.CatalogException):
            con.sql(f"SELECT {leftover}('1')").fetchall()
    for argument, kind in [("42", "INTEGER"), ("DATE '2026-12-20'", "DATE"), ("[1]", "INTEGER[]")]:
        refusal = re.escape(f"tumbol_parse() takes VARCHAR or BLOB, not {kind}")
        with pytest.raises(duckdb.Error, match=refusal):
            con.sql(f"SELECT tumbol_parse({argument})").fetchall()


def test_the_typed_use_of_the_engine_modules_behaves_as_typed():
    # The file that mypy and pyright check (tests/columns/test_engine_modules.py) asserts the
    # values behind the types it states.
    import pathlib
    import runpy

    pytest.importorskip("polars")
    pytest.importorskip("pandas")
    usage = pathlib.Path(__file__).parents[1] / "columns" / "typing" / "engines_usage.py"
    runpy.run_path(str(usage))
