"""What the engine tests share: the test table, the check against tumbol.parse, the README."""

import math
import pathlib
import re

import pytest
import tumbol

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"

# Cells as scraped pages and spreadsheets hold them: whole and fractional results, scale letters,
# texts with no number, nulls, results too large for int64 or for a float, non-ASCII text.
CELLS = [
    "1,234",
    "$1,234.50",
    "2.5k",
    "Revenue: $1.25M",
    "USD 12.50",
    "\u20ac12,50",
    "0.5",
    "1.23456k",
    "7b",
    "12.5 kg",
    "-42",
    "1e5",
    "1 000",
    "n/a",
    "",
    "approx. 5",
    "1.2.3",
    "\uff11\uff12",
    None,
    "9223372036854775807",
    "10000000000000000000000",
    "9" * 400,
    "Price on request, call the office before Friday",
    "about 3.75 million",
]
# Enough rows for several partitions and batches without making any engine slow.
ROWS = list(enumerate(CELLS * 25))
PARTITIONS = 4


def expected(cell, reader=tumbol.parse):
    """What a way of parsing a column must give for one cell: float(reader(cell)) or None.
    Recipes that call tumbol.parse give its reading; those through parse_column, with its
    default options, parse_value's."""
    value = None if cell is None else reader(cell)
    return None if value is None else float(value)


def column_reading(cell):
    """parse_column's default reading of one cell, as parse_value gives it."""
    from tumbol_columns import parse_value

    return parse_value(cell)


def check_values(actual, cells, reader=tumbol.parse):
    """Each result is float(reader(cell)); missing (None or NaN) where it gives None."""
    actual = list(actual)
    assert len(actual) == len(cells)
    for position, (got, cell) in enumerate(zip(actual, cells, strict=True)):
        want = expected(cell, reader)
        if want is None:
            missing = got is None or (isinstance(got, float) and math.isnan(got))
            assert missing, (position, cell, got)
        else:
            assert type(got) is float and got == want, (position, cell, got, want)


def check_rows(pairs, reader=tumbol.parse):
    """Checks (id, value) pairs, in any order, against the test table."""
    pairs = sorted(pairs)
    assert [pair[0] for pair in pairs] == [row[0] for row in ROWS]
    check_values([pair[1] for pair in pairs], [row[1] for row in ROWS], reader)


def need(module, what, extra):
    """Imports an engine, or skips the calling test module naming the extra that installs it."""
    return pytest.importorskip(module, reason=f"needs {what} (pip install 'tumbol[{extra}]')")


def readme_blocks(heading):
    """The ```python blocks of the README section under `heading`, up to the next heading."""
    lines = README.read_text(encoding="utf-8").splitlines()
    level = len(heading) - len(heading.lstrip("#"))
    if heading not in lines:
        pytest.fail(f"README.md has no heading {heading!r}")
    section = []
    for line in lines[lines.index(heading) + 1 :]:
        marks = len(line) - len(line.lstrip("#"))
        if 0 < marks <= level and line[marks : marks + 1] == " ":
            break
        section.append(line)
    return re.findall(r"^```python\n(.*?)^```$", "\n".join(section) + "\n", re.M | re.S)


def run_block(heading, index, namespace):
    """Runs the index-th code block under a README heading in `namespace`, and returns it."""
    blocks = readme_blocks(heading)
    assert index < len(blocks), f"README.md has {len(blocks)} code blocks under {heading!r}"
    exec(compile(blocks[index], f"README.md, {heading} [{index}]", "exec"), namespace)
    return namespace
