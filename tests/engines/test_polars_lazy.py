"""Polars lazy queries over partitioned Parquet files, parse_column applied batch by batch."""

import pytest

from .harness import CELLS, OPTIONS, ROWS, check_rows, check_values, expected, need

pl = need("polars", "Polars", "dataframe")

pytestmark = pytest.mark.polars


def test_readme_lazy_query_with_the_namespace(readme):
    namespace = readme("### Polars lazy queries", 0)
    assert namespace["query"].collect_schema()["value"] == pl.Float64
    frame = namespace["frame"]
    check_rows(zip(frame["id"], frame["value"], strict=True), {"decimal": "auto"})


def test_readme_lazy_query_with_map_batches(readme):
    frame = readme("### Polars lazy queries", 1)["frame"]
    assert frame.schema["value"] == pl.Float64
    check_rows(zip(frame["id"], frame["value"], strict=True), {})


@pytest.mark.parametrize("engine", ["in-memory", "streaming"])
def test_lazy_query_after_a_filter_on_each_engine(readme, engine):
    query = readme("### Polars lazy queries", 1)["query"]
    # Rows are dropped before the values are made, and each engine cuts batches its own way.
    frame = query.filter(pl.col("id") % 3 != 0).collect(engine=engine)
    cells = dict(ROWS)
    assert sorted(frame["id"]) == [row_id for row_id in cells if row_id % 3 != 0]
    check_values(frame["value"].to_list(), [cells[row_id] for row_id in frame["id"]], {})


def test_the_options_read_the_table_otherwise():
    # Else the tests below could not tell options passed on from options dropped.
    assert any(expected(cell, OPTIONS) != expected(cell, {}) for cell in CELLS)


def expressions():
    import tumbol_columns.polars  # noqa: F401  (registers the namespace)
    from tumbol_columns import parse_column

    price = pl.col("price")
    return {
        "parse_column(expr)": (lambda **options: parse_column(price, **options)),
        "expr.tumbol.parse": (lambda **options: price.tumbol.parse(**options)),
    }


@pytest.mark.parametrize("way", ["parse_column(expr)", "expr.tumbol.parse"])
@pytest.mark.parametrize("engine", ["in-memory", "streaming"])
@pytest.mark.parametrize("options", [{}, OPTIONS], ids=["defaults", "options"])
def test_an_expression_in_a_lazy_query(price_files, way, engine, options):
    expression = expressions()[way](**options)
    assert isinstance(expression, pl.Expr)
    query = pl.scan_parquet(price_files / "prices" / "*.parquet").with_columns(
        value=expression, same_name=expression
    )
    # The schema is known before anything runs, and the column keeps its input's name.
    assert query.collect_schema()["value"] == pl.Float64
    assert query.collect_schema()["same_name"] == pl.Float64
    frame = query.filter(pl.col("id") % 2 == 0).collect(engine=engine)
    cells = dict(ROWS)
    assert frame.height == len(ROWS) // 2
    check_values(frame["value"].to_list(), [cells[row_id] for row_id in frame["id"]], options)
    assert frame["value"].to_list() == frame["same_name"].to_list()


def test_an_expression_keeps_the_name_of_its_column():
    frame = pl.DataFrame({"price": ["2.5k", "n/a"]})
    result = frame.select(expressions()["expr.tumbol.parse"]())
    assert result.columns == ["price"] and result["price"].to_list() == [2500.0, None]


def test_the_series_namespace_gives_parse_columns_result():
    import tumbol_columns.polars  # noqa: F401
    from tumbol_columns import parse_column

    series = pl.Series("price", CELLS)
    for options in ({}, OPTIONS):
        result = series.tumbol.parse(**options)
        assert result.name == "price" and result.dtype == pl.Float64
        assert result.to_list() == parse_column(series, **options).to_list()
        check_values(result.to_list(), CELLS, options)


@pytest.mark.parametrize(
    ("options", "error"),
    [({"decimal": "x"}, ValueError), ({"sign": "yes"}, TypeError), ({"threads": 0}, ValueError)],
)
def test_a_wrong_option_fails_where_the_expression_is_made(options, error):
    for make in expressions().values():
        with pytest.raises(error):
            make(**options)
