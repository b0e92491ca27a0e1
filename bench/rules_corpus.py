"""How often each set of reading options reads the amount a person reads in real text.

Reads tests/columns/real_world.tsv (text, expected amount, kind, source) and prints a
Markdown table: the share of texts read right per kind of data, for each option set, with
the misses of each kind. The rules come from tumbol_columns.parse_value when it is
installed, else from the Python model in tests/columns/rules_model.py (the tests hold
the two equal), as the last line says.

    python bench/rules_corpus.py
"""

from __future__ import annotations

import csv
import math
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "tests" / "columns" / "real_world.tsv"
KINDS = ("price", "spreadsheet", "log")
# Every set spelled out from tumbol.parse's own reading, the first.
TUMBOL = {"decimal": ".", "scale": "anywhere", "sign": False, "exponent": False}
DEFAULTS = {"decimal": "auto", "scale": "suffix", "sign": True, "exponent": True}
OPTION_SETS = [
    {},
    {"decimal": ","},
    {"decimal": "auto"},
    {"scale": "suffix"},
    {"decimal": "auto", "scale": "suffix"},
    {"decimal": "auto", "scale": "suffix", "sign": True},
    {"decimal": "auto", "scale": "none", "sign": True},
    {"decimal": "auto", "scale": "suffix", "sign": True, "exponent": True},
    {"decimal": "auto", "scale": "suffix", "sign": True, "exponent": True, "strict": True},
]


def reader():
    try:
        from tumbol_columns import parse_value
    except ImportError:
        sys.path.insert(0, str(ROOT / "tests" / "columns"))
        from rules_model import model_value

        return model_value, "the Python model (tests/columns/rules_model.py)"
    return parse_value, "tumbol_columns.parse_value"


def load():
    with CORPUS.open(encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def right(value, expected: float) -> bool:
    return value is not None and math.isclose(value, expected, rel_tol=1e-12, abs_tol=0.0)


def label(options: dict) -> str:
    if not options:
        return "`tumbol.parse`'s own (`**TUMBOL_RULES`)"
    text = ", ".join(f"{k}={v!r}" for k, v in options.items())
    full = {**TUMBOL, **options}
    if {k: full[k] for k in DEFAULTS} == DEFAULTS:
        text += " (the defaults" + (")" if not full.get("strict") else ", strict)")
    return text


def main() -> None:
    read, source = reader()
    rows = load()
    totals = Counter(row["kind"] for row in rows)
    header = ["options"] + [f"{kind} ({totals[kind]})" for kind in KINDS] + ["all", "misses"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for options in OPTION_SETS:
        hits = Counter()
        for row in rows:
            if right(read(row["text"], **{**TUMBOL, **options}), float(row["expected"])):
                hits[row["kind"]] += 1
        cells = [label(options)]
        cells += [f"{100 * hits[k] / totals[k]:.1f}%" for k in KINDS]
        cells.append(f"{100 * sum(hits.values()) / len(rows):.1f}%")
        cells.append(", ".join(f"{k} {totals[k] - hits[k]}" for k in KINDS))
        print("| " + " | ".join(cells) + " |")
    print(f"\n{len(rows)} texts, read by {source}.")
    if "-v" in sys.argv:
        options = DEFAULTS
        for row in rows:
            got = read(row["text"], **options)
            if not right(got, float(row["expected"])):
                print(
                    f"miss with {label(options)}: {row['text']!r} gives {got!r}, "
                    f"a person reads {row['expected']}"
                )


if __name__ == "__main__":
    main()
