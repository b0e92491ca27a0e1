"""Whole-column cost of tumbol_columns.parse_column and its peers: ns and instructions per cell.

Run from the repository root with tumbol installed and the `columns` and `bench` extras:

    python bench/columns.py [--cells 1000000] [--no-callgrind] [--no-threads] [--with-per-call]
    python bench/columns.py --per-call   # only the instructions of one call, by kind

It writes bench/columns.md and bench/columns.png. The column is a realistic mix of prices as
scraped pages and spreadsheets hold them («$1,234.50», «2.5k», «USD 12.50», «€12,50», a few
words, some cells with no number, a few sentences around a price), about 8 bytes a cell.
Peers that only read clean numbers (pyarrow's cast, fastnumbers) get a column of clean
numbers of the same count. Wall-clock
figures are the best of several runs, side by side in one process; instruction counts come
from callgrind over a smaller column (the count for two calls minus that for one, per cell).
The threads figure compares 8 threads with one on 10M cells. parse_column runs with its default
options, and beside them with tumbol.parse's own (**TUMBOL_RULES) and with strict=True, on
the mixed data and on the real-world corpus of the tests (tests/columns/real_world.tsv, its
texts repeated in a fixed random order); each kind of column is given as a ratio to pyarrow
`string`, and the floor is a streaming read of that column's own buffers. Python cells
(lists, object and NumPy str arrays) are timed on one thread (a pandas object Series also in a
random order, as after a sort), and beside that with a reader
thread, as parse_column reads them by default; under callgrind the two threads' waits would
count as work, so those rows have no instruction count.
The per-call table (--per-call, or --with-per-call in the report,
some minutes more) counts the instructions of one call on a column of 1 and of 1,000 cells,
the difference of 200 calls and 100 in one process each.
"""

from __future__ import annotations

import argparse
import os
import random
import subprocess
import sys
import time
from pathlib import Path

from measure import difference

HERE = Path(__file__).resolve().parent


def make_cells(count: int, seed: int = 2024) -> list[str | None]:
    rng = random.Random(seed)
    words = ["n/a", "call for price", "sold out", "TBD", "-", "free shipping", "see store"]
    forms = [
        lambda: f"${rng.randint(1, 99999):,}.{rng.randint(0, 99):02d}",
        lambda: f"{rng.randint(1, 999)}.{rng.randint(0, 9)}k",
        lambda: str(rng.randint(1, 99999)),
        lambda: f"USD {rng.randint(1, 999)}.{rng.randint(0, 99):02d}",
        lambda: f"\u20ac{rng.randint(1, 999)},{rng.randint(0, 99):02d}",
        lambda: f"{rng.random() * 1000:.2f}",
        lambda: f"{rng.randint(1, 99)}M",
        lambda: f"£{rng.randint(1, 500)}",
        lambda: rng.choice(words),
        # sentences around the price, longer than sixteen bytes
        lambda: f"Price: ${rng.randint(1, 9999):,}.{rng.randint(0, 99):02d} incl. VAT",
        lambda: f"was {rng.randint(10, 999)}.99 now {rng.randint(1, 9)}.99",
        lambda: f"{rng.randint(1, 999)} units in stock",
    ]
    weights = [16, 8, 16, 8, 6, 20, 4, 8, 14, 3, 3, 2]
    return [rng.choices(forms, weights)[0]() for _ in range(count)]


CORPUS = HERE.parent / "tests" / "columns" / "real_world.tsv"


def corpus_cells(count: int, seed: int = 11) -> list[str]:
    """The real-world texts of the test corpus, repeated to `count` cells in a fixed random
    order: repeated in the file's order, a column of them is a pattern the branch predictor
    learns, which a real column is not."""
    import csv

    with CORPUS.open(encoding="utf-8", newline="") as f:
        texts = [row["text"] for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)]
    cells = (texts * (count // len(texts) + 1))[:count]
    random.Random(seed).shuffle(cells)
    return cells


def describe(cells: list[str | None]) -> str:
    """Bytes a cell and the shares of cells without a number, longer than 16 bytes and with
    a character beyond ASCII."""
    import tumbol

    sizes = [len(c.encode()) for c in cells if c is not None]
    count = len(cells)
    none = sum(tumbol.parse(c) is None for c in cells) / count
    long = sum(size > 16 for size in sizes) / count
    wide = sum(c is not None and not c.isascii() for c in cells) / count
    return (
        f"{sum(sizes) / count:.1f} bytes a cell, {none:.1%} without a number, "
        f"{long:.1%} longer than 16 bytes, {wide:.1%} with a character beyond ASCII"
    )


def clean_cells(count: int, seed: int = 7) -> list[str]:
    rng = random.Random(seed)
    return [f"{rng.random() * 10000:.2f}" for _ in range(count)]


def cases(cells, clean):
    """(label, set-up returning the thing to call) for each contender, in table order."""
    import numpy as np
    import pandas as pd
    import polars as pl
    import pyarrow as pa
    import pyarrow.compute as pc
    import tumbol
    from tumbol_columns import TUMBOL_RULES, parse_column

    def arrow(threads, options=None, kind=None, source=None):
        array = pa.array(cells if source is None else source(), type=kind or pa.string())
        given = options or {}
        return lambda: parse_column(array, threads=threads, **given)

    def corpus():
        return corpus_cells(len(cells))

    # Python cells are gathered on the calling thread; with threads left to the call, one more
    # thread reads the gathered texts meanwhile.
    def numpy_array(dtype, threads=1):
        array = np.array([c or "" for c in cells], dtype=dtype)
        return lambda: parse_column(array, threads=threads)

    def numpy_strings(threads=1):
        from numpy.dtypes import StringDType

        return numpy_array(StringDType(), threads)

    def pandas_category():
        series = pd.Series(cells, dtype="category")
        return lambda: parse_column(series, threads=1)

    def streaming_read():
        # One pass over the column's own buffers (its offsets and bytes), copied out: what
        # any reader of the whole column pays at least.
        array = pa.array(cells, type=pa.string())
        _, offsets, data = array.buffers()
        sources = [np.frombuffer(offsets, np.uint8), np.frombuffer(data, np.uint8)]
        targets = [np.empty_like(source) for source in sources]
        return lambda: [np.copyto(t, s) for t, s in zip(targets, sources, strict=True)]

    def polars_series():
        series = pl.Series("price", cells)
        return lambda: parse_column(series, threads=1)

    def pandas_str():
        series = pd.Series(cells, dtype="str")
        return lambda: parse_column(series, threads=1)

    def pandas_object(threads=1):
        series = pd.Series(cells, dtype=object)
        return lambda: parse_column(series, threads=threads)

    def pandas_object_shuffled():
        # As after a sort: the same objects, in another order than the one they were made in,
        # so that each lies elsewhere in memory than the one before it.
        series = pd.Series(cells, dtype=object).sample(frac=1.0, random_state=5)
        return lambda: parse_column(series, threads=1)

    def python_list(options=None, threads=1):
        given = options or {}
        return lambda: parse_column(cells, threads=threads, **given)

    def pandas_map():
        series = pd.Series(cells, dtype="str")
        return lambda: series.map(tumbol.parse)

    def list_map():
        return lambda: list(map(tumbol.parse, cells))

    def polars_regex():
        frame = pl.DataFrame({"price": cells})
        scale = (
            pl.when(pl.col("price").str.contains("[kK]"))
            .then(1e3)
            .when(pl.col("price").str.contains("[mM]"))
            .then(1e6)
            .when(pl.col("price").str.contains("[bB]"))
            .then(1e9)
            .otherwise(1.0)
        )
        number = (
            pl.col("price")
            .str.extract(r"([0-9.][0-9.,]*)")
            .str.replace_all(",", "")
            .cast(pl.Float64, strict=False)
        )
        return lambda: frame.select(number * scale)

    def pandas_replace():
        series = pd.Series(cells, dtype="str")
        return lambda: pd.to_numeric(
            series.str.replace(r"[^0-9.]", "", regex=True), errors="coerce"
        )

    def arrow_cast():
        array = pa.array(clean, type=pa.string())
        float64 = pa.float64()
        return lambda: pc.cast(array, float64)

    def fastnumbers_clean():
        import fastnumbers

        values = clean
        return lambda: fastnumbers.try_array(values, dtype=np.float64, on_fail=np.nan)

    def polars_floor():
        series = pl.Series("price", cells)
        return lambda: series.str.len_bytes()

    return [
        ("parse_column, pyarrow, 1 thread", lambda: arrow(1)),
        ("parse_column, pyarrow, 1 thread, **TUMBOL_RULES", lambda: arrow(1, TUMBOL_RULES)),
        ("parse_column, pyarrow, 1 thread, strict", lambda: arrow(1, {"strict": True})),
        ("parse_column, pyarrow, all threads", lambda: arrow(None)),
        ("parse_column, pyarrow corpus, 1 thread", lambda: arrow(1, source=corpus)),
        (
            "parse_column, pyarrow corpus, 1 thread, **TUMBOL_RULES",
            lambda: arrow(1, TUMBOL_RULES, source=corpus),
        ),
        ("parse_column, pyarrow string_view, 1 thread", lambda: arrow(1, kind=pa.string_view())),
        ("parse_column, Polars, 1 thread", polars_series),
        ("parse_column, pandas str, 1 thread", pandas_str),
        ("parse_column, pandas object, 1 thread", pandas_object),
        ("parse_column, pandas object in a random order, 1 thread", pandas_object_shuffled),
        ("parse_column, pandas category", pandas_category),
        ("parse_column, NumPy U, 1 thread", lambda: numpy_array(str)),
        ("parse_column, NumPy StringDType, 1 thread", numpy_strings),
        ("parse_column, list, 1 thread", python_list),
        ("parse_column, list, 1 thread, **TUMBOL_RULES", lambda: python_list(TUMBOL_RULES)),
        ("parse_column, pandas object, with a reader thread", lambda: pandas_object(None)),
        ("parse_column, NumPy U, with a reader thread", lambda: numpy_array(str, None)),
        ("parse_column, NumPy StringDType, with a reader thread", lambda: numpy_strings(None)),
        ("parse_column, list, with a reader thread", lambda: python_list(threads=None)),
        ("pandas Series.map(tumbol.parse)", pandas_map),
        ("list(map(tumbol.parse, cells))", list_map),
        ("Polars regex pipeline", polars_regex),
        ("pandas str.replace + to_numeric", pandas_replace),
        ("pyarrow.compute.cast, clean numbers", arrow_cast),
        ("fastnumbers.try_array, clean numbers", fastnumbers_clean),
        ("floor: Polars str.len_bytes", polars_floor),
        ("floor: streaming read of the column's buffers", streaming_read),
    ]


def available(label: str) -> bool:
    if "StringDType" in label:
        import numpy as np

        return hasattr(np, "dtypes") and hasattr(np.dtypes, "StringDType")
    if "fastnumbers" in label:
        try:
            import fastnumbers  # noqa: F401
        except ImportError:
            return False
    return True


def wall_clock(call, cells: int, budget: float = 1.5) -> float:
    """Best ns per cell over repeated runs."""
    call()
    best = float("inf")
    started = time.perf_counter()
    runs = 0
    while runs < 3 or (time.perf_counter() - started < budget and runs < 15):
        begin = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - begin)
        runs += 1
    return best * 1e9 / cells


_MEASURED = compile("for _ in range(calls):\n    call()", "<measured>", "exec")


def child(label: str, cells: int, calls: int) -> None:
    setups = dict(cases(make_cells(cells), clean_cells(cells)))
    call = setups[label]()
    call()  # imports and caches outside the counted part
    exec(_MEASURED, {"call": call, "calls": calls})


def instructions(label: str, cells: int) -> float | None:
    """None where the contender does not run under valgrind (Polars, here)."""
    try:
        return difference(__file__, lambda k: [label, str(cells), str(k)], (1, 2)) / cells
    except subprocess.CalledProcessError:
        return None


def callgrind_jobs() -> int:
    """Counts at once: each is two processes, whose start-up under valgrind (importing every
    library) takes most of the time; instruction counts do not depend on the load."""
    return max(1, min(8, len(os.sched_getaffinity(0)) // 2))


def call_kinds(cells):
    """(label, set-up returning the call) for the fixed cost of one call, by kind of column."""
    import numpy as np
    import pandas as pd
    import pyarrow as pa
    from tumbol_columns import parse_column

    def of(make):
        def setup():
            column = make()
            return lambda: parse_column(column, threads=1)

        return setup

    def pandas(dtype):
        return of(lambda: pd.Series(cells, dtype=dtype))

    return [
        ("pyarrow string Array", of(lambda: pa.array(cells, type=pa.string()))),
        ("pyarrow string ChunkedArray", of(lambda: pa.chunked_array([cells], type=pa.string()))),
        ("pyarrow string_view Array", of(lambda: pa.array(cells, type=pa.string_view()))),
        ("pandas str", pandas("str")),
        ("pandas object", pandas(object)),
        ("pandas category", pandas("category")),
        ("pandas string[python]", pandas("string[python]")),
        ("pandas string[pyarrow]", pandas("string[pyarrow]")),
        ("pandas ArrowDtype(string)", pandas(pd.ArrowDtype(pa.string()))),
        ("NumPy U", of(lambda: np.array(cells, dtype=str))),
        ("NumPy object", of(lambda: np.array(cells, dtype=object))),
        ("list", of(lambda: list(cells))),
    ]


def call_child(label: str, cells: int, calls: int) -> None:
    call = dict(call_kinds(make_cells(cells)))[label]()
    call()  # imports and caches outside the counted part
    exec(_MEASURED, {"call": call, "calls": calls})


def instructions_per_call(label: str, cells: int, calls: int = 100) -> float | None:
    """The instructions of one call on a column of `cells` cells: the count for 2 * `calls`
    calls less that for `calls`, over `calls`."""
    env = {"ARROW_DEFAULT_MEMORY_POOL": "system", "OMP_NUM_THREADS": "1"}
    try:
        count = difference(
            __file__, lambda k: ["--call", label, str(cells), str(k)], (calls, 2 * calls), env
        )
    except subprocess.CalledProcessError:
        return None
    return count / calls


def per_call_table(sizes=(1, 1000)) -> list[str]:
    """Markdown rows: each kind's instructions for one call at each column size."""
    from concurrent.futures import ThreadPoolExecutor

    labels = [label for label, _ in call_kinds(make_cells(1))]
    jobs = [(label, size) for label in labels for size in sizes]
    with ThreadPoolExecutor(callgrind_jobs()) as pool:
        counts = dict(
            zip(jobs, pool.map(lambda job: instructions_per_call(*job), jobs), strict=True)
        )
    header = " | ".join(f"{size:,} cell{'s' if size > 1 else ''}" for size in sizes)
    lines = [f"| kind | {header} |", "|---|" + "---:|" * len(sizes)]
    for label in labels:
        values = [counts[(label, size)] for size in sizes]
        cells = " | ".join("n/a" if v is None else f"{v / 1000:,.1f}K" for v in values)
        lines.append(f"| {label} | {cells} |")
    return lines


def threads_speedup(cells: int) -> tuple[float, float, int]:
    import pyarrow as pa
    from tumbol_columns import parse_column

    array = pa.array(make_cells(cells, seed=5))
    one = wall_clock(lambda: parse_column(array, threads=1), cells, budget=3)
    eight = wall_clock(lambda: parse_column(array, threads=8), cells, budget=3)
    return one, eight, len(os.sched_getaffinity(0))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--callgrind-cells", type=int, default=20_000)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--no-threads", action="store_true")
    parser.add_argument("--per-call", action="store_true", help="print only the per-call table")
    parser.add_argument(
        "--with-per-call", action="store_true", help="add the per-call table to the report"
    )
    parser.add_argument("--child", nargs=3)
    if sys.argv[1:3] == ["--child", "--call"]:
        call_child(sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        return
    args = parser.parse_args()
    if args.per_call:
        print("\n".join(per_call_table()))
        return
    if args.child:
        child(args.child[0], int(args.child[1]), int(args.child[2]))
        return

    cells, clean = make_cells(args.cells), clean_cells(args.cells)
    args.mixed = describe(cells)
    args.corpus = describe(corpus_cells(args.cells))
    print(f"{args.cells} cells; mixed: {args.mixed}; corpus: {args.corpus}")
    rows = []
    for label, setup in cases(cells, clean):
        if not available(label):
            continue
        ns = wall_clock(setup(), args.cells)
        rows.append([label, ns, None])
        print(f"{label:40} {ns:8.1f} ns/cell", flush=True)
    have_valgrind = (
        not args.no_callgrind
        and subprocess.run(["valgrind", "--version"], capture_output=True).returncode == 0
    )
    if have_valgrind:
        from concurrent.futures import ThreadPoolExecutor

        # Threads that wait on each other show their waits as instructions under callgrind.
        labels = [row[0] for row in rows if "thread" not in row[0] or "1 thread" in row[0]]
        with ThreadPoolExecutor(callgrind_jobs()) as pool:
            counts = dict(
                zip(
                    labels,
                    pool.map(lambda label: instructions(label, args.callgrind_cells), labels),
                    strict=True,
                )
            )
        for row in rows:
            row[2] = counts.get(row[0])
            count = "n/a" if row[2] is None else f"{row[2]:8.0f}"
            print(f"{row[0]:40} {count} instructions/cell", flush=True)
    speedup = None if args.no_threads else threads_speedup(10_000_000)
    write_report(rows, speedup, args)


def write_report(rows, speedup, args) -> None:
    import platform

    ns = {label: value for label, value, _ in rows}
    ir = {label: value for label, _, value in rows}
    arrow1 = "parse_column, pyarrow, 1 thread"

    def ratio(a, b, table=ns):
        return f"{table[b] / table[a]:.1f}×" if table.get(a) and table.get(b) else "n/a"

    def times(label, base, table, digits=2):
        """`label`'s figure over `base`'s, or n/a where either is missing."""
        if not table.get(label) or not table.get(base):
            return "n/a"
        return f"{table[label] / table[base]:.{digits}f}"

    lines = [
        "# tumbol_columns.parse_column beside its peers",
        "",
        f"{args.cells:,} cells; {platform.machine()}, Python {platform.python_version()}, "
        f"{len(os.sched_getaffinity(0))} cores available. Produced by `python bench/columns.py`.",
        "",
        f"The mixed data: {args.mixed}. The corpus (tests/columns/real_world.tsv repeated, "
        f"in a fixed random order): {args.corpus}.",
        "",
        "| Contender | ns per cell | instructions per cell | × pyarrow `string` (time) "
        "| × pyarrow `string` (instructions) |",
        "|---|---:|---:|---:|---:|",
    ]
    for label, value, count in rows:
        lines.append(
            f"| {label} | {value:.1f} | {'' if count is None else f'{count:.0f}'} "
            f"| {times(label, arrow1, ns)} | {times(label, arrow1, ir)} |"
        )
    cast = "pyarrow.compute.cast, clean numbers"
    old = f"{arrow1}, **TUMBOL_RULES"
    corpus = "parse_column, pyarrow corpus, 1 thread"
    stream = "floor: streaming read of the column's buffers"

    def both(label, base):
        return f"wall clock {times(label, base, ns)}, instructions {times(label, base, ir)}"

    lines += [
        "",
        "Ratios (taken in this run):",
        "",
        f"- pyarrow, 1 thread, the default options / tumbol.parse's own, mixed data: "
        f"{both(arrow1, old)}",
        f"- the same on the corpus: {both(corpus, corpus + ', **TUMBOL_RULES')}",
        f"- pyarrow, 1 thread, strict / the default options: {both(arrow1 + ', strict', arrow1)}",
        f"- list, the default options / tumbol.parse's own: "
        f"{both('parse_column, list, 1 thread', 'parse_column, list, 1 thread, **TUMBOL_RULES')}",
        f"- pyarrow `string`, 1 thread / a streaming read of its buffers: "
        f"{both(arrow1, stream)} ({ns[arrow1] - ns[stream]:.1f} ns a cell beyond it)",
        f"- pandas `str` Series: `Series.map(tumbol.parse)` / `parse_column`: "
        f"{ratio('parse_column, pandas str, 1 thread', 'pandas Series.map(tumbol.parse)')}",
        f"- pandas `object` Series: `Series.map(tumbol.parse)` / `parse_column`: "
        f"{ratio('parse_column, pandas object, 1 thread', 'pandas Series.map(tumbol.parse)')}",
        f"- list: `list(map(tumbol.parse))` / `parse_column`: "
        f"{ratio('parse_column, list, 1 thread', 'list(map(tumbol.parse, cells))')}",
        f"- pyarrow, 1 thread, `parse_column` / `cast` of clean numbers: {both(arrow1, cast)}",
    ]
    if speedup:
        one, eight, cores = speedup
        lines.append(
            f"- 10M cells, pyarrow: 1 thread {one:.1f} ns/cell, 8 threads {eight:.1f} ns/cell: "
            f"{one / eight:.1f}× ({cores} cores available)"
        )
    if args.with_per_call:
        lines += ["", "Instructions of one call, by kind of column (callgrind):", ""]
        lines += per_call_table()
    (HERE / "columns.md").write_text("\n".join(lines) + "\n")
    chart(rows)


def chart(rows) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return
    labels = [row[0] for row in rows][::-1]
    values = [row[1] for row in rows][::-1]
    colours = ["tab:blue" if label.startswith("parse_column") else "tab:gray" for label in labels]
    figure, axes = plt.subplots(figsize=(8, 5))
    axes.barh(labels, values, color=colours)
    axes.set_xscale("log")
    axes.set_xlabel("ns per cell (log scale; shorter is better)")
    axes.set_title("One column of 1M scraped prices")
    figure.tight_layout()
    figure.savefig(HERE / "columns.png", dpi=110)


if __name__ == "__main__":
    main()
