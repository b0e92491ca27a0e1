"""PySpark on one local[2] session, started once for all these tests by the engine guide's block."""

import warnings

import pytest
import tumbol
from readme_blocks import ENGINES_GUIDE, python_blocks, run_block

from .harness import OPTIONS, check_rows, need

need("pyspark", "PySpark", "spark")
need("pyarrow", "pyarrow", "spark")

pytestmark = pytest.mark.spark


def collect_values(frame):
    return [(row["id"], row["value"]) for row in frame.select("id", "value").collect()]


def test_python_udfs_are_arrow_optimised_by_default(spark):
    # The engine guide's notes and its table describe this default.
    assert spark.conf.get("spark.sql.execution.pythonUDF.arrow.enabled") == "true"


def test_readme_parse_udf(readme, spark):
    frame = readme("### PySpark", 1)["frame"]
    assert dict(frame.dtypes)["value"] == "double"
    check_rows(collect_values(frame), {"decimal": "auto"})


def test_readme_plain_udf(readme, spark):
    frame = readme("### PySpark", 2)["frame"]
    assert dict(frame.dtypes)["value"] == "double"
    check_rows(collect_values(frame))


# The engine guide's table: what a Python UDF makes of each kind of result of tumbol.parse, by
# declared type and by kind of UDF (None: Spark's default, the Arrow-optimised one).
FAILS = "OverflowError"
UDF_RESULTS = [
    ("12.5", "double", None, 12.5),
    ("12.5", "double", False, 12.5),
    ("12.5", "bigint", None, 12),
    ("12.5", "bigint", False, None),
    ("1,234", "double", None, 1234.0),
    ("1,234", "double", False, None),
    ("1,234", "bigint", None, 1234),
    ("1,234", "bigint", False, 1234),
    ("9223372036854775807", "double", None, FAILS),
    ("9223372036854775807", "double", False, None),
    ("9223372036854775807", "bigint", None, FAILS),
    ("9223372036854775807", "bigint", False, None),
    ("n/a", "double", None, None),
    ("n/a", "double", False, None),
    (None, "bigint", None, None),
    (None, "bigint", False, None),
]


@pytest.mark.parametrize("kind", ["double", "bigint"])
@pytest.mark.parametrize("use_arrow", [None, False], ids=["default", "pickled"])
def test_what_a_udf_makes_of_each_result_of_parse(spark, kind, use_arrow):
    from pyspark.errors import PythonException
    from pyspark.sql import functions as F

    options = {} if use_arrow is None else {"useArrow": use_arrow}
    udf = F.udf(tumbol.parse, kind, **options)
    cases = [row for row in UDF_RESULTS if row[1:3] == (kind, use_arrow)]
    kept = [(cell, want) for cell, _, _, want in cases if want is not FAILS]
    frame = spark.createDataFrame([(cell,) for cell, _ in kept], "price string")
    got = [row[0] for row in frame.select(udf("price")).collect()]
    assert got == [want for _, want in kept]
    assert [type(value) for value in got] == [type(want) for _, want in kept]
    for cell, *_ in (row for row in cases if row[3] is FAILS):
        frame = spark.createDataFrame([(cell,)], "price string")
        with pytest.raises(PythonException, match="OverflowError"):
            frame.select(udf("price")).collect()


@pytest.fixture
def frame(spark, price_files):
    return spark.read.parquet(str(price_files / "prices"))


def test_readme_pandas_and_arrow_udfs_through_parse_column(readme, spark):
    frame = readme("### PySpark", 3)["frame"]
    assert dict(frame.dtypes)["value"] == dict(frame.dtypes)["value_from_arrow"] == "double"
    rows = frame.select("id", "value", "value_from_arrow").collect()
    check_rows([(row["id"], row["value"]) for row in rows], {})
    check_rows([(row["id"], row["value_from_arrow"]) for row in rows], {})


def test_readme_map_in_arrow_through_parse_column(readme, spark):
    frame = readme("### PySpark", 4)["frame"]
    assert frame.columns == ["id", "price", "value"]
    assert dict(frame.dtypes)["value"] == "double"
    check_rows(collect_values(frame), {})


def test_readme_pandas_and_arrow_udfs_on_a_decimal_column(readme, spark):
    # A DECIMAL column reaches a pandas UDF as Decimal objects and an Arrow UDF as decimal128.
    from decimal import Decimal

    rows = [(1, Decimal("12.50")), (2, None), (3, Decimal("-0.01")), (4, Decimal("99999999.99"))]
    prices = spark.createDataFrame(rows, "id bigint, price decimal(10,2)")
    # The guide's block of the two UDFs alone, on this table as its `prices`.
    block = python_blocks("### PySpark", ENGINES_GUIDE)[3]
    frame = run_block(block, {"__name__": "__readme__", "spark": spark, "prices": prices})["frame"]
    got = sorted((row["id"], row["value"], row["value_from_arrow"]) for row in frame.collect())
    want = [(i, None if d is None else float(d)) for i, d in rows]
    assert got == [(i, value, value) for i, value in want]


@pytest.mark.parametrize("older_spark", [False, True], ids=["arrow_udf", "pandas_udf"])
def test_parse_udf_is_the_fastest_kind_spark_has(spark, frame, monkeypatch, older_spark):
    from pyspark.sql import functions as F
    from pyspark.util import PythonEvalType
    from tumbol_columns.spark import parse_udf

    if older_spark:
        # As before Spark 4.1, which had no Arrow UDFs.
        monkeypatch.delattr(F, "arrow_udf")
        kind = PythonEvalType.SQL_SCALAR_PANDAS_UDF
    else:
        kind = PythonEvalType.SQL_SCALAR_ARROW_UDF
    # PySpark warns at every pandas UDF made while pandas 3 is installed, and not at Arrow UDFs.
    pandas_3 = int(__import__("pandas").__version__.split(".")[0]) >= 3
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        parse, parse_with_options = parse_udf(), parse_udf(**OPTIONS)
    warned = [w for w in caught if "does not yet fully support pandas >= 3" in str(w.message)]
    assert bool(warned) == (older_spark and pandas_3), [str(w) for w in caught]
    assert parse.evalType == parse_with_options.evalType == kind
    frame = frame.withColumns(
        {"value": parse("price"), "with_options": parse_with_options(frame["price"])}
    )
    assert dict(frame.dtypes)["value"] == dict(frame.dtypes)["with_options"] == "double"
    rows = frame.select("id", "value", "with_options").collect()
    check_rows([(row["id"], row["value"]) for row in rows], {})
    check_rows([(row["id"], row["with_options"]) for row in rows], OPTIONS)
    with pytest.raises(ValueError, match="decimal must be one of"):
        parse_udf(decimal="x")
