"""What the reading options cost per cell of a column, beside the defaults, in one run.

Each figure is the instructions per cell of `tumbol_columns.parse_column` under valgrind's
callgrind (PYTHONHASHSEED=0, counting only the call itself; the count for 2N cells minus
that for N), for a column of the real-world texts in tests/columns/real_world.tsv repeated,
as a Python list and as a pyarrow string array. The ratio is against the defaults on the
same input; the limit for any options is 1.3. Each set of options is given on top of
`TUMBOL_RULES` (tumbol.parse's own rules, the "defaults" row), so that the row names what is
read differently from them; the column's own defaults (all of the options and exponents) are
the last row.

    python bench/rules_column.py [cells]
"""

from __future__ import annotations

import concurrent.futures
import csv
import gc
import sys
from pathlib import Path

from measure import difference

CORPUS = Path(__file__).resolve().parent.parent / "tests" / "columns" / "real_world.tsv"
OPTION_SETS = {
    "defaults": {},
    "decimal=','": {"decimal": ","},
    "decimal='auto'": {"decimal": "auto"},
    "scale='suffix'": {"scale": "suffix"},
    "sign=True": {"sign": True},
    "auto, suffix, sign": {"decimal": "auto", "scale": "suffix", "sign": True},
    "column defaults": {"decimal": "auto", "scale": "suffix", "sign": True, "exponent": True},
}
LIMIT = 1.3
MEASURED = compile("parse_column(cells, threads=1, **options)", "<measured>", "eval")


def texts() -> list[str]:
    with CORPUS.open(encoding="utf-8", newline="") as f:
        return [row["text"] for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE)]


def column(kind: str, n: int):
    base = texts()
    cells = (base * (n // len(base) + 1))[:n]
    if kind == "pyarrow":
        import pyarrow as pa

        return pa.array(cells, type=pa.string())
    return cells


def child(kind: str, options_name: str, n: int) -> None:
    # Off from the start: the collector would otherwise run at different points in the two
    # counts (their columns differ in size), inside the exec calls that imports make as well.
    gc.disable()
    from tumbol_columns import TUMBOL_RULES, parse_column

    namespace = {
        "parse_column": parse_column,
        "cells": column(kind, n),
        "options": {**TUMBOL_RULES, **OPTION_SETS[options_name]},
    }
    eval(MEASURED, namespace)  # warm: the first call imports and allocates once
    eval(MEASURED, namespace)


def per_cell(kind: str, options_name: str, n: int) -> float:
    # pyarrow's own allocator and thread pool would add counts of their own that vary.
    env = {"ARROW_DEFAULT_MEMORY_POOL": "system", "OMP_NUM_THREADS": "1"}
    count = difference(
        __file__, lambda k: [kind, options_name, str(k)], (n, 2 * n), env, toggle="builtin_eval"
    )
    # Two warm calls each: the difference holds 2 * n cells.
    return count / (2 * n)


def main() -> None:
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    kinds = ["list"]
    try:
        import pyarrow  # noqa: F401

        kinds.append("pyarrow")
    except ImportError:
        print("pyarrow is not installed: only the list column is measured")
    jobs = [(kind, name) for kind in kinds for name in OPTION_SETS]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = dict(zip(jobs, pool.map(lambda job: per_cell(*job, n), jobs), strict=True))
    # (each job runs its two counts side by side: four processes at a time)
    print(f"Instructions per cell, {n} and {2 * n} cells of {len(texts())} real-world texts\n")
    print("| column | options | instructions per cell | ratio to defaults | limit | met |")
    print("|---|---|---|---|---|---|")
    for kind, name in jobs:
        value = results[(kind, name)]
        ratio = value / results[(kind, "defaults")]
        met = "" if name == "defaults" else ("yes" if ratio <= LIMIT else "NO")
        limit = "" if name == "defaults" else f"{LIMIT}"
        print(f"| {kind} | {name} | {value:,.1f} | {ratio:.3f} | {limit} | {met} |")


if __name__ == "__main__":
    main()
