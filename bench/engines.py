"""Cost per row of each way to parse a price column in Dask, PySpark, DuckDB and Polars.

Run from the repository root, with tumbol installed and the engines' extras:

    python -m pip install ".[dask,spark,duckdb,dataframe]" && python bench/engines.py

Every way runs in the same process, one after another, on the same Parquet files (a realistic
column of 1,000,000 scraped prices by default, in as many files as cores), each engine given
the same number of cores. Each way is a query that reads the files, makes the float64 column
and sums it; "floor" is the same query with one of the engine's own functions in place of the
parsing, so the difference is what the parsing way costs: the byte length of the price for
Dask, PySpark and Polars, and the engine's cast of a second column of clean numbers («1234.56»)
for DuckDB (TRY_CAST) and pandas (astype); the other engines' casts are listed too.
After a warm-up run of each, an engine's ways run in turn, round after round, and each figure
is a way's fastest round, in nanoseconds of wall-clock time per row. It writes bench/engines.md.
"""

import argparse
import os
import platform
import random
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What scraped pages and spreadsheets hold in a price column: mostly a number with some text,
# a few words, and some cells with no number at all.
FORMATS = [
    lambda r: f"${r.randint(1, 9999):,}.{r.randint(0, 99):02d}",
    lambda r: f"{r.randint(1, 999_999):,}",
    lambda r: f"USD {r.randint(1, 500)}.{r.randint(0, 99):02d}",
    lambda r: f"\u20ac{r.randint(1, 999)},{r.randint(0, 99):02d}",
    lambda r: f"{r.randint(1, 99)}.{r.randint(0, 9)}k",
    lambda r: f"${r.randint(1, 20)}.{r.randint(0, 9)}M",
    lambda r: f"{r.randint(1, 9999)}",
    lambda r: f"{r.random() * 100:.2f}",
    lambda r: f"approx. {r.randint(1, 90)} kg",
    lambda r: f"Price: {r.randint(10, 999)} per unit",
    lambda r: "call for price",
    lambda r: "n/a",
    lambda r: "",
    lambda r: None,
]


def make_cells(rows: int) -> list[str | None]:
    chooser = random.Random(20261220)
    return [chooser.choice(FORMATS)(chooser) for _ in range(rows)]


def make_clean(rows: int) -> list[str]:
    """Plain numbers as text, which an engine's own cast reads: the floor of parsing text."""
    chooser = random.Random(20261221)
    return [f"{chooser.randint(0, 999_999)}.{chooser.randint(0, 99):02d}" for _ in range(rows)]


def write_files(cells, clean, where: Path, parts: int) -> Path:
    import pyarrow as pa
    import pyarrow.parquet as pq

    folder = where / "prices"
    folder.mkdir()
    size = -(-len(cells) // parts)
    for part in range(parts):
        chunk = cells[part * size : (part + 1) * size]
        table = pa.table(
            {
                "id": pa.array(range(part * size, part * size + len(chunk)), pa.int64()),
                "price": pa.array(chunk, pa.string()),
                "clean": pa.array(clean[part * size : (part + 1) * size], pa.string()),
            }
        )
        pq.write_table(table, folder / f"part-{part:03d}.parquet")
    return folder


def timer(repeat: int):
    """A `measure` for the engines: each way runs once to warm up, then all of them in turn,
    `repeat` rounds, so that a busy spell of the machine falls on every way alike; it gives
    each way's fastest run in seconds."""

    def measure(ways):
        for _, run in ways:
            run()
        times = {way: [] for way, _ in ways}
        for _ in range(repeat):
            for way, run in ways:
                start = time.perf_counter()
                run()
                times[way].append(time.perf_counter() - start)
        return [(way, min(seconds)) for way, seconds in times.items()]

    return measure


def parse_to_float(text):
    import tumbol

    value = tumbol.parse(text)
    return None if value is None else float(value)


def parse_prices(prices):
    from tumbol_columns import parse_column

    return parse_column(prices)


def byte_lengths(prices):
    """A pyarrow.compute function in parse_column's place: what the UDF mechanism costs."""
    import pyarrow as pa
    import pyarrow.compute as pc

    return pc.cast(pc.binary_length(prices), pa.float64())


# Each engine adds (way, run) pairs to `ways`, its floor (if any) first, and calls `measure`
# while it is still running.
def bench_in_process(folder: Path, cores: int, measure):
    import pyarrow.parquet as pq
    import tumbol
    from tumbol_columns import parse_column

    column = pq.read_table(folder)["price"]
    cells = column.to_pylist()
    ways = []
    ways.append(
        (
            "parse_column(pyarrow column), 1 thread",
            lambda: parse_column(column, threads=1),
        )
    )
    ways.append(
        (
            f"parse_column(pyarrow column), {cores} threads",
            lambda: parse_column(column, threads=cores),
        )
    )
    ways.append(("list(map(tumbol.parse, cells))", lambda: list(map(tumbol.parse, cells))))
    return measure(ways)


def bench_pandas(folder: Path, cores: int, measure):
    import pandas as pd
    import pyarrow.parquet as pq
    import tumbol_columns.pandas  # noqa: F401

    table = pq.read_table(folder)
    # pandas' own text columns (backed by Arrow from pandas 3 on), and Python objects.
    frame = table.to_pandas()
    objects = frame["price"].astype(object)
    ways = []
    ways.append(
        ("floor: astype(float64) of clean numbers", lambda: frame["clean"].astype("float64"))
    )
    ways.append(
        (
            "pd.to_numeric of clean numbers, for comparison",
            lambda: pd.to_numeric(frame["clean"], errors="coerce"),
        )
    )
    ways.append(("series.tumbol.parse(), 1 thread", lambda: frame["price"].tumbol.parse(threads=1)))
    ways.append(
        (
            f"series.tumbol.parse(), {cores} threads",
            lambda: frame["price"].tumbol.parse(threads=cores),
        )
    )
    ways.append(("series.tumbol.parse(), object cells", lambda: objects.tumbol.parse()))
    ways.append(("series.map(tumbol.parse)", lambda: frame["price"].map(tumbol_parse())))
    return measure(ways)


def tumbol_parse():
    import tumbol

    return tumbol.parse


def bench_dask(folder: Path, cores: int, measure):
    import dask.dataframe as dd
    import distributed
    import tumbol
    from tumbol_columns import parse_column

    with (
        distributed.LocalCluster(
            n_workers=cores, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster),
    ):
        ways = []

        def total(make):
            frame = dd.read_parquet(str(folder))
            return lambda: make(frame["price"]).sum().compute()

        def frame_clean():
            return dd.read_parquet(str(folder), columns=["clean"])

        ways.append(("floor: str.len", total(lambda price: price.str.len())))
        ways.append(
            (
                "map(tumbol.parse)",
                total(
                    lambda price: price.map(tumbol.parse, meta=("value", "float64")).astype(
                        "float64"
                    )
                ),
            )
        )
        ways.append(
            (
                "map_partitions(parse_column)",
                total(lambda price: price.map_partitions(parse_column, meta=("value", "float64"))),
            )
        )
        ways.append(("parse_column(dask series)", total(parse_column)))
        ways.append(
            (
                "astype(float64) of clean numbers, for comparison",
                lambda: frame_clean()["clean"].astype("float64").sum().compute(),
            )
        )
        return measure(ways)


def bench_spark(folder: Path, cores: int, measure):
    os.environ["PYSPARK_PYTHON"] = sys.executable
    import pandas as pd
    import pyarrow as pa
    from pyspark.sql import SparkSession
    from pyspark.sql import functions as F
    from pyspark.sql import types as T
    from tumbol_columns import parse_column
    from tumbol_columns.spark import parse_udf

    spark = (
        SparkSession.builder.master(f"local[{cores}]")
        .config("spark.ui.enabled", "false")
        .config("spark.ui.showConsoleProgress", "false")
        .getOrCreate()
    )
    spark.sparkContext.setLogLevel("ERROR")
    try:
        frame = spark.read.parquet(str(folder))
        ways = []

        def total(column):
            return lambda: frame.select(F.sum(column)).collect()

        @F.pandas_udf("double")
        def parse_pandas(prices: pd.Series) -> pd.Series:
            return parse_column(prices)

        @F.arrow_udf("double")
        def parse_arrow(prices: pa.Array) -> pa.Array:
            return parse_column(prices)

        @F.arrow_udf("double")
        def lengths_arrow(prices: pa.Array) -> pa.Array:
            return byte_lengths(prices)

        def with_values(batches):
            for batch in batches:
                yield batch.append_column("value", parse_column(batch.column("price")))

        schema = T.StructType([*frame.schema.fields, T.StructField("value", T.DoubleType())])
        ways.append(("floor: length", total(F.length("price"))))
        ways.append(
            (
                "plain UDF (Arrow-optimised)",
                total(F.udf(parse_to_float, "double")("price")),
            )
        )
        ways.append(
            (
                "plain UDF (pickled)",
                total(F.udf(parse_to_float, "double", useArrow=False)("price")),
            )
        )
        ways.append(("pandas_udf(parse_column)", total(parse_pandas("price"))))
        ways.append(("arrow_udf(parse_column)", total(parse_arrow("price"))))
        ways.append(("parse_udf()", total(parse_udf()("price"))))
        ways.append(
            (
                "cast of clean numbers to double, for comparison",
                total(F.col("clean").cast("double")),
            )
        )
        ways.append(
            (
                "arrow_udf(pyarrow byte lengths), for comparison",
                total(lengths_arrow("price")),
            )
        )
        ways.append(
            (
                "mapInArrow(parse_column)",
                lambda: frame.mapInArrow(with_values, schema).select(F.sum("value")).collect(),
            )
        )
        return measure(ways)
    finally:
        spark.stop()


def bench_duckdb(folder: Path, cores: int, measure):
    import duckdb
    import tumbol
    import tumbol_columns.duckdb
    from duckdb.sqltypes import DOUBLE, VARCHAR

    con = duckdb.connect()
    con.execute(f"SET threads = {cores}")
    con.create_function("parse_number", tumbol.parse, [VARCHAR], DOUBLE, null_handling="special")
    con.create_function(
        "parse_prices", parse_prices, [VARCHAR], DOUBLE, type="arrow", null_handling="special"
    )
    con.create_function(
        "byte_lengths", byte_lengths, [VARCHAR], DOUBLE, type="arrow", null_handling="special"
    )
    tumbol_columns.duckdb.register(con)
    source = f"'{folder}/*.parquet'"
    ways = []

    def total(expression):
        return lambda: con.sql(f"SELECT sum({expression}) FROM {source}").fetchall()

    ways.append(("floor: TRY_CAST of clean numbers", total("TRY_CAST(clean AS DOUBLE)")))
    ways.append(("strlen, for comparison", total("strlen(price)")))
    ways.append(("scalar UDF (tumbol.parse)", total("parse_number(price)")))
    ways.append(("Arrow UDF (parse_column)", total("parse_prices(price)")))
    ways.append(("register(): tumbol_parse(price)", total("tumbol_parse(price)")))
    ways.append(
        (
            "Arrow UDF (pyarrow byte lengths), for comparison",
            total("byte_lengths(price)"),
        )
    )
    return measure(ways)


def bench_polars(folder: Path, cores: int, measure):
    import polars as pl
    import tumbol_columns.polars  # noqa: F401
    from tumbol_columns import parse_column

    def total(expression, engine="in-memory"):
        query = pl.scan_parquet(folder / "*.parquet").select(expression.sum())
        return lambda: query.collect(engine=engine)

    price = pl.col("price")
    ways = []
    ways.append(("floor: str.len_bytes", total(price.str.len_bytes())))
    ways.append(
        (
            "cast of clean numbers to Float64, for comparison",
            total(pl.col("clean").cast(pl.Float64, strict=False)),
        )
    )
    ways.append(
        (
            "map_elements(tumbol.parse to float)",
            total(price.map_elements(parse_to_float, pl.Float64)),
        )
    )
    ways.append(
        (
            "map_batches(parse_column)",
            total(price.map_batches(parse_column, pl.Float64, is_elementwise=True)),
        )
    )
    ways.append(
        (
            "map_batches(parse_column), streaming",
            total(price.map_batches(parse_column, pl.Float64, is_elementwise=True), "streaming"),
        )
    )
    ways.append(("pl.col(...).tumbol.parse()", total(price.tumbol.parse())))
    ways.append(("pl.col(...).tumbol.parse(), streaming", total(price.tumbol.parse(), "streaming")))
    return measure(ways)


ENGINES = {
    "in process": (bench_in_process, ["pyarrow"]),
    "pandas": (bench_pandas, ["pandas", "pyarrow"]),
    "Dask": (bench_dask, ["dask.dataframe", "distributed"]),
    "PySpark": (bench_spark, ["pyspark", "pyarrow", "pandas"]),
    "DuckDB": (bench_duckdb, ["duckdb", "pyarrow"]),
    "Polars": (bench_polars, ["polars"]),
}


def processor() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def missing(modules):
    import importlib.util

    return [name for name in modules if importlib.util.find_spec(name.split(".")[0]) is None]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cores", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--engines", nargs="*", default=list(ENGINES), choices=list(ENGINES))
    parser.add_argument("--output", type=Path, default=HERE / "engines.md")
    args = parser.parse_args()
    # Polars reads its thread count once, when it is first imported.
    os.environ.setdefault("POLARS_MAX_THREADS", str(args.cores))

    cells = make_cells(args.rows)
    rows = []
    with tempfile.TemporaryDirectory() as where:
        folder = write_files(cells, make_clean(args.rows), Path(where), parts=max(args.cores, 2))
        for engine in args.engines:
            run, needs = ENGINES[engine]
            if absent := missing(needs):
                print(f"{engine}: skipped, {', '.join(absent)} not installed", flush=True)
                continue
            floor = None
            for way, seconds in run(folder, args.cores, timer(args.repeat)):
                per_row = seconds / args.rows * 1e9
                if way.startswith("floor"):
                    floor = per_row
                rows.append((engine, way, per_row, None if floor is None else per_row - floor))
                print(f"{engine:10} {way:50} {per_row:9.1f} ns/row", flush=True)

    from importlib.metadata import PackageNotFoundError, version

    versions = []
    for name in ("dask", "pyspark", "duckdb", "polars", "pyarrow", "pandas"):
        try:
            versions.append(f"{name} {version(name)}")
        except PackageNotFoundError:
            pass
    lines = [
        f"{args.rows:,} rows, {args.cores} cores per engine, fastest of {args.repeat} rounds; "
        f"{processor()}, Python {platform.python_version()}, {', '.join(versions)}",
        "",
        "| engine | way | ns per row | beyond the floor |",
        "|---|---|---|---|",
    ]
    for engine, way, per_row, extra in rows:
        beyond = "" if extra is None or way.startswith("floor") else f"{extra:,.1f}"
        lines.append(f"| {engine} | {way} | {per_row:,.1f} | {beyond} |")
    args.output.write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
