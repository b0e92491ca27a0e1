"""Arrow decimal columns: parse_column beside pyarrow's cast to float64, ns per cell, and how
many of each one's results are the correctly rounded value (float(Decimal)).

Run from the repository root with tumbol installed and the `columns` extra:

    python bench/decimals.py [--cells 1000000]

Each column holds the same random integers, up to 10^9 in magnitude, under a decimal type and
scale; the figures are the best of seven runs on one thread, side by side in one process.
"""

from __future__ import annotations

import argparse
import random
import time
from decimal import Decimal

import pyarrow as pa
import pyarrow.compute as pc
from tumbol_columns import parse_column

TYPES = [
    (pa.decimal64(12, 2), "everyday prices"),
    (pa.decimal128(10, 2), "DECIMAL(10,2), as DuckDB and Spark give it"),
    (pa.decimal128(38, 10), "a wide scale within the exact powers of ten"),
    (pa.decimal256(76, 30), "a scale past them: the exact comparison of every cell"),
]


def best(call, runs: int = 7) -> float:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cells", type=int, default=1_000_000)
    cells = parser.parse_args().cells
    rng = random.Random(2024)
    integers = [rng.randint(-(10**9), 10**9) for _ in range(cells)]
    checked = min(cells, 20_000)
    print("| type | | parse_column ns/cell | cast ns/cell | ratio | exact: ours | exact: cast |")
    print("|---|---|---|---|---|---|---|")
    for kind, what in TYPES:
        width = kind.bit_width // 8
        data = b"".join(v.to_bytes(width, "little", signed=True) for v in integers)
        array = pa.Array.from_buffers(kind, cells, [None, pa.py_buffer(data)])
        ours = best(lambda array=array: parse_column(array, threads=1))
        cast = best(lambda array=array: pc.cast(array, pa.float64()))
        exact = [float(Decimal(f"{v}e{-kind.scale}")) for v in integers[:checked]]
        ours_got = parse_column(array.slice(0, checked)).to_pylist()
        cast_got = pc.cast(array.slice(0, checked), pa.float64()).to_pylist()
        ours_exact = sum(a == b for a, b in zip(ours_got, exact, strict=True))
        cast_exact = sum(a == b for a, b in zip(cast_got, exact, strict=True))
        print(
            f"| {kind} | {what} | {ours / cells * 1e9:.1f} | {cast / cells * 1e9:.1f} | "
            f"{ours / cast:.2f} | {ours_exact}/{checked} | {cast_exact}/{checked} |"
        )


if __name__ == "__main__":
    main()
