"""Side-by-side cost of tumbol.parse and its peers: ns per call and instructions per call.

Run from the repository root, with tumbol installed (and, optionally, the `bench` extra):

    python bench/run.py

It writes bench/results.md and bench/results.png. Wall-clock figures are the best of five
timed batches. Instruction counts come from valgrind's callgrind tool (skipped, with a note,
when valgrind is missing), with PYTHONHASHSEED=0 so that they repeat exactly: only what runs
inside the exec() that holds the loop is counted, and each figure is the count for 2N calls
minus that for N calls, divided by N, so that start-up and the loop's own set-up cancel.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import os
import platform
import re
import subprocess
import sys
import time
import timeit
from pathlib import Path

from measure import difference

HERE = Path(__file__).resolve().parent

# Filler for the long texts: no digit, no point and none of the letters k, m or b.
FILLER = "Sales figures for the quarter are as follows, "
MEGABYTE = 1 << 20
HUNDRED_KB = 100_000


def _long(head: str, tail: str, size: int = MEGABYTE) -> str:
    body = FILLER * ((size - len(head) - len(tail)) // len(FILLER) + 1)
    return head + body[: size - len(head) - len(tail)] + tail


# (label, value given to parse, the clean text float() would need, or None for non-text)
CASES = [
    ("5", 5, None),
    ("2.5", 2.5, None),
    ("None", None, None),
    ("1234", "1234", "1234"),
    ("1,234", "1,234", "1234"),
    ("$1,234.50", "$1,234.50", "1234.50"),
    ("2.5k", "2.5k", "2.5"),
    ("USD 12.50", "USD 12.50", "12.50"),
    ("Revenue: $1.25M", "Revenue: $1.25M", "1.25"),
    ("\u20ac12,50", "\u20ac12,50", "1250"),
    ("1 MB, number first", _long("1234.5 ", ""), "1234.5"),
    ("1 MB, ends in 12.5k", _long("", " 12.5k"), "12.5"),
    # The same text with one character that makes the str 2 or 4 bytes a character.
    ("100 KB ASCII, ends in 12.5k", _long("", " 12.5k", HUNDRED_KB), "12.5"),
    ("100 KB UCS-2, ends in 12.5k", _long("\u20ac", " 12.5k", HUNDRED_KB), "12.5"),
    ("100 KB UCS-4, ends in 12.5k", _long("\U0001f600", " 12.5k", HUNDRED_KB), "12.5"),
]
LONG = {label for label, value, _ in CASES if isinstance(value, str) and len(value) >= MEGABYTE}
HUNDRED = {
    label for label, value, _ in CASES if isinstance(value, str) and len(value) == HUNDRED_KB
}


# A hand-written regular-expression version of the same rules.
_RUN = re.compile(r"[0-9.][0-9.,]*")
_K, _M, _B = re.compile("[kK]"), re.compile("[mM]"), re.compile("[bB]")


def regex_parse(value):
    if isinstance(value, int | float):
        return value
    if not isinstance(value, str):
        return None
    found = _RUN.search(value)
    if found is None:
        return None
    run = found.group().replace(",", "")
    if run == "." or run.count(".") > 1:
        return None
    if _K.search(value):
        scale = 1e3
    elif _M.search(value):
        scale = 1e6
    elif _B.search(value):
        scale = 1e9
    else:
        scale = 1.0
    result = float(run) * scale
    return int(result) if result.is_integer() else result


def _fastnumbers():
    import fastnumbers

    return fastnumbers.try_real


def _price_parser():
    from price_parser import Price

    return Price.fromstring


def _tumbol():
    import tumbol

    return tumbol.parse


# Each contender: its title, the peer it needs (a loader, or None when always there), and
# what it is called with: the case's value or its clean text (skipped where there is none).
CONTENDERS = [
    ("floor: callable(x)", lambda: callable, "value"),
    ("tumbol.parse", _tumbol, "value"),
    ("parse(clean)", _tumbol, "clean"),
    ("float(clean)", lambda: float, "clean"),
    ("fastnumbers.try_real(clean)", _fastnumbers, "clean"),
    ("price_parser", _price_parser, "text"),
    ("regex version", lambda: regex_parse, "value"),
    ('str.find("k")', None, "text"),
]


def _available():
    titles = []
    for title, load, _ in CONTENDERS:
        try:
            if load is not None:
                load()
        except ImportError:
            continue
        titles.append(title)
    return titles


def _call(label: str, title: str):
    """The callable and argument for one case and contender, or None where it does not apply."""
    value, clean = next((v, c) for case, v, c in CASES if case == label)
    load, given = next((ld, g) for t, ld, g in CONTENDERS if t == title)
    if given == "clean":
        return None if clean is None else (load(), clean)
    if given == "text":
        if clean is None:
            return None
        return (value.find, "k") if load is None else (load(), value)
    return load(), value


def _loop(function, argument, n):
    for _ in range(n):
        function(argument)


def wall_clock(function, argument, budget: float = 0.2) -> float:
    """Nanoseconds per call: the best of five timed batches."""
    timer = timeit.Timer("f(x)", globals={"f": function, "x": argument})
    number, elapsed = 1, 0.0
    while True:
        elapsed = timer.timeit(number)
        if elapsed > budget / 5:
            break
        number *= 4 if elapsed < budget / 50 else 2
    return min(timer.repeat(5, number)) / number * 1e9


# Only what runs inside exec() is counted (see measure.py), so start-up and the peers' own
# set-up stay out of the figures.
_MEASURED = compile("loop(f, w, 200)\nloop(f, x, n)", "<measured>", "exec")


def instructions(label: str, title: str) -> float:
    function, argument = _call(label, title)
    # A call that takes milliseconds already counts tens of millions of instructions, and
    # callgrind runs some fifty times slower than the machine: a few such calls suffice.
    started = time.perf_counter()
    function(argument)
    n = 4 if time.perf_counter() - started > 1e-3 else 2000
    return difference(__file__, lambda k: [label, title, str(k)], (n, 2 * n)) / n


def _check_peers_agree():
    import tumbol

    for label, value, _ in CASES:
        assert regex_parse(value) == tumbol.parse(value), label


def _sizes():
    """sys.getsizeof of non-ASCII texts of each width, before and after one parse."""
    import tumbol

    texts = [
        ("Latin-1, 'café 12.5k'", "caf\u00e9 12.5k"),
        ("UCS-2, '\u20ac12,50'", "\u20ac12,50"),
        ("UCS-4, '\U0001f600 3.5M'", "\U0001f600 3.5M"),
        ("UCS-2, 1 MB", "\u20ac" + FILLER * (MEGABYTE // len(FILLER)) + " 12.5k"),
    ]
    for label, text in texts:
        before = sys.getsizeof(text)
        tumbol.parse(text)
        yield label, before, sys.getsizeof(text)


def _fmt(x: float | None, digits: int = 0) -> str:
    if x is None:
        return ""
    if x >= 1e5:
        return f"{x:,.0f}"
    return f"{x:,.{digits}f}"


def _machine() -> str:
    cpu = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{cpu}, {platform.system()} {platform.machine()}, Python {platform.python_version()}"


RATIOS = [
    ("tumbol.parse", "floor: callable(x)"),
    ("tumbol.parse", "float(clean)"),
    ("parse(clean)", "fastnumbers.try_real(clean)"),
    ("tumbol.parse", "regex version"),
    ("tumbol.parse", "price_parser"),
    ("tumbol.parse", 'str.find("k")'),
]

TARGETS = [
    # (what, contender, against, largest allowed ratio, measure, cases)
    ("numbers and None", "tumbol.parse", "floor: callable(x)", 1.1, "ir", ["5", "2.5", "None"]),
    ("short texts", "tumbol.parse", "float(clean)", 0.8, "ir", None),
    ("1 MB texts", "tumbol.parse", 'str.find("k")', 3.0, "ir", sorted(LONG)),
    ("100 KB texts", "tumbol.parse", 'str.find("k")', 3.0, "ir", sorted(HUNDRED)),
    ("clean texts", "parse(clean)", "fastnumbers.try_real(clean)", 1.0, "ir", None),
    ("regex on $1,234.50", "tumbol.parse", "regex version", 1 / 20, "ns", ["$1,234.50"]),
]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--child", nargs=3, metavar=("CASE", "CONTENDER", "N"))
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()
    if args.child:
        label, title, n = args.child
        function, argument = _call(label, title)
        # The interpreter specialises a call site only after it has run a number of times,
        # so the loop is first run on a short stand-in for a long text: both counts then
        # hold the same warm-up and the measured calls run specialised.
        long_text = isinstance(argument, str) and len(argument) >= HUNDRED_KB
        names = {"loop": _loop, "f": function, "x": argument, "n": int(n)}
        names["w"] = "12.5k" if long_text else argument
        exec(_MEASURED, names)
        return

    _check_peers_agree()
    titles = _available()
    ns: dict[tuple[str, str], float] = {}
    for label, _, _ in CASES:
        for title in titles:
            made = _call(label, title)
            if made is not None:
                ns[label, title] = wall_clock(*made)
        print(f"timed {label}", file=sys.stderr)

    ir: dict[tuple[str, str], float] = {}
    have_valgrind = (
        not args.no_callgrind
        and subprocess.run(["valgrind", "--version"], capture_output=True).returncode == 0
    )
    if have_valgrind:
        with concurrent.futures.ThreadPoolExecutor(max(1, (os.cpu_count() or 3) // 3)) as pool:
            keys = list(ns)
            for key, count in zip(keys, pool.map(lambda k: instructions(*k), keys), strict=True):
                ir[key] = count
                print(f"counted {key}", file=sys.stderr)

    lines = [
        f"Machine: {_machine()}.",
        "",
        "Nanoseconds per call (best of five batches), instructions per call under callgrind",
        "in brackets; `clean` is the bare number text that float() accepts.",
        "",
        "| case | " + " | ".join(titles) + " |",
        "|---" * (len(titles) + 1) + "|",
    ]
    for label, _, _ in CASES:
        cells = []
        for title in titles:
            if (label, title) not in ns:
                cells.append("")
                continue
            cell = _fmt(ns[label, title], 1)
            if (label, title) in ir:
                cell += f" [{_fmt(ir[label, title])}]"
            cells.append(cell)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")

    lines += [
        "",
        "Ratios in the same run, wall clock first, instructions in brackets (below 1: the",
        "first is cheaper).",
        "",
        "| case | " + " | ".join(f"{a} / {b}" for a, b in RATIOS) + " |",
        "|---" * (len(RATIOS) + 1) + "|",
    ]
    for label, _, _ in CASES:
        cells = []
        for a, b in RATIOS:
            if (label, a) not in ns or (label, b) not in ns:
                cells.append("")
                continue
            cell = f"{ns[label, a] / ns[label, b]:.3g}"
            if (label, a) in ir and (label, b) in ir:
                cell += f" [{ir[label, a] / ir[label, b]:.3g}]"
            cells.append(cell)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")

    lines += ["", "| target | case | measure | ratio | limit | met |", "|---|---|---|---|---|---|"]
    met_all = True
    for what, mine, theirs, limit, measure, cases in TARGETS:
        table = ir if measure == "ir" else ns
        for label, _, clean in CASES:
            if cases is None and (clean is None or label in LONG | HUNDRED):
                continue
            if cases is not None and label not in cases:
                continue
            if (label, mine) not in table or (label, theirs) not in table:
                continue
            ratio = table[label, mine] / table[label, theirs]
            met = ratio <= limit
            met_all = met_all and met
            unit = "instructions" if measure == "ir" else "ns"
            lines.append(
                f"| {what}: {mine} / {theirs} | {label} | {unit} | {ratio:.3f} | "
                f"{limit:.3g} | {'yes' if met else 'NO'} |"
            )
    lines += [
        "",
        "Memory held by a non-ASCII str before and after one parse (sys.getsizeof, bytes):",
        "",
        "| text | before | after |",
        "|---|---|---|",
    ]
    for label, before, after in _sizes():
        lines.append(f"| {label} | {before} | {after} |")
    if not have_valgrind:
        lines += ["", "valgrind was not found, so instruction counts are missing."]
    text = "\n".join(lines) + "\n"
    (HERE / "results.md").write_text(text)
    print(text)
    _chart(ns, titles)
    print("all targets met" if met_all else "some targets missed")


def _chart(ns, titles) -> None:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib not installed: no chart", file=sys.stderr)
        return
    labels = [label for label, _, _ in CASES]
    fig, ax = plt.subplots(figsize=(13, 7))
    height = 0.8 / len(titles)
    for i, title in enumerate(titles):
        ys = [j + i * height for j in range(len(labels))]
        xs = [ns.get((label, title), math.nan) for label in labels]
        ax.barh(ys, xs, height=height, label=title)
    ax.set_yticks([j + 0.4 - height / 2 for j in range(len(labels))], labels)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlabel("ns per call (log scale, shorter is faster)")
    ax.set_title("tumbol.parse and its peers")
    ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(HERE / "results.png", dpi=100)


if __name__ == "__main__":
    main()
