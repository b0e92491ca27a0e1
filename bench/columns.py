"""Whole-column cost of tumbol_columns.parse_column and its peers: ns and instructions per cell.

Run from the repository root with tumbol installed and the `columns` and `bench` extras:

    python bench/columns.py [--cells 1000000] [--no-callgrind] [--no-threads]

It writes bench/columns.md and bench/columns.png. The column is a realistic mix of prices as
scraped pages and spreadsheets hold them («$1,234.50», «2.5k», «USD 12.50», «€12,50», a few
words, some cells with no number), about 8 bytes a cell. Peers that only read clean numbers
(pyarrow's cast, fastnumbers) get a column of clean numbers of the same count. Wall-clock
figures are the best of several runs, side by side in one process; instruction counts come
from callgrind over a smaller column (the count for two calls minus that for one, per cell).
The threads figure compares 8 threads with one on 10M cells. parse_column runs with its default
options, and beside them with tumbol.parse's own (**TUMBOL_RULES) and with strict=True.
"""

from __future__ import annotations

import argparse
import os
import random
import subprocess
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
    ]
    weights = [16, 8, 16, 8, 6, 20, 4, 8, 14]
    return [rng.choices(forms, weights)[0]() for _ in range(count)]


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

    def arrow(threads, options=None):
        array = pa.array(cells, type=pa.string())
        given = options or {}
        return lambda: parse_column(array, threads=threads, **given)

    def polars_series():
        series = pl.Series("price", cells)
        return lambda: parse_column(series, threads=1)

    def pandas_str():
        series = pd.Series(cells, dtype="str")
        return lambda: parse_column(series, threads=1)

    def pandas_object():
        series = pd.Series(cells, dtype=object)
        return lambda: parse_column(series)

    def python_list(options=None):
        given = options or {}
        return lambda: parse_column(cells, **given)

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
        ("parse_column, Polars, 1 thread", polars_series),
        ("parse_column, pandas str, 1 thread", pandas_str),
        ("parse_column, pandas object", pandas_object),
        ("parse_column, list", python_list),
        ("parse_column, list, **TUMBOL_RULES", lambda: python_list(TUMBOL_RULES)),
        ("pandas Series.map(tumbol.parse)", pandas_map),
        ("list(map(tumbol.parse, cells))", list_map),
        ("Polars regex pipeline", polars_regex),
        ("pandas str.replace + to_numeric", pandas_replace),
        ("pyarrow.compute.cast, clean numbers", arrow_cast),
        ("fastnumbers.try_array, clean numbers", fastnumbers_clean),
        ("floor: Polars str.len_bytes", polars_floor),
    ]


def available(label: str) -> bool:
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
    parser.add_argument("--child", nargs=3)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]), int(args.child[2]))
        return

    cells, clean = make_cells(args.cells), clean_cells(args.cells)
    print(
        f"{args.cells} cells, {sum(len(c.encode()) for c in cells) / len(cells):.1f} bytes a cell"
    )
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

        labels = [row[0] for row in rows if "all threads" not in row[0]]
        with ThreadPoolExecutor(3) as pool:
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

    def ratio(a, b, table=ns):
        return f"{table[b] / table[a]:.1f}×" if table.get(a) and table.get(b) else "n/a"

    lines = [
        "# tumbol_columns.parse_column beside its peers",
        "",
        f"{args.cells:,} cells; {platform.machine()}, Python {platform.python_version()}, "
        f"{len(os.sched_getaffinity(0))} cores available. Produced by `python bench/columns.py`.",
        "",
        "| Contender | ns per cell | instructions per cell |",
        "|---|---:|---:|",
    ]
    for label, value, count in rows:
        lines.append(f"| {label} | {value:.1f} | {'' if count is None else f'{count:.0f}'} |")
    arrow1 = "parse_column, pyarrow, 1 thread"
    cast = "pyarrow.compute.cast, clean numbers"
    old = f"{arrow1}, **TUMBOL_RULES"
    lines += [
        "",
        "Ratios (taken in this run):",
        "",
        f"- pyarrow, 1 thread, the default options / tumbol.parse's own: wall clock "
        f"{ns[arrow1] / ns[old]:.2f}"
        + (f", instructions {ir[arrow1] / ir[old]:.2f}" if ir.get(arrow1) and ir.get(old) else ""),
        f"- pyarrow, 1 thread, strict / the default options: wall clock "
        f"{ns[arrow1 + ', strict'] / ns[arrow1]:.2f}",
        f"- list, the default options / tumbol.parse's own: wall clock "
        f"{ns['parse_column, list'] / ns['parse_column, list, **TUMBOL_RULES']:.2f}",
        f"- pandas `str` Series: `Series.map(tumbol.parse)` / `parse_column`: "
        f"{ratio('parse_column, pandas str, 1 thread', 'pandas Series.map(tumbol.parse)')}",
        f"- pandas `object` Series: `Series.map(tumbol.parse)` / `parse_column`: "
        f"{ratio('parse_column, pandas object', 'pandas Series.map(tumbol.parse)')}",
        f"- list: `list(map(tumbol.parse))` / `parse_column`: "
        f"{ratio('parse_column, list', 'list(map(tumbol.parse, cells))')}",
        f"- pyarrow, 1 thread, wall clock `parse_column` / `cast` of clean numbers: "
        f"{ns[arrow1] / ns[cast]:.2f}",
    ]
    if ir.get(arrow1) and ir.get(cast):
        lines.append(
            "- pyarrow, instructions `parse_column` / `cast` of clean numbers: "
            f"{ir[arrow1] / ir[cast]:.2f}"
        )
    if speedup:
        one, eight, cores = speedup
        lines.append(
            f"- 10M cells, pyarrow: 1 thread {one:.1f} ns/cell, 8 threads {eight:.1f} ns/cell: "
            f"{one / eight:.1f}× ({cores} cores available)"
        )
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
