"""What the engine tests share: the test table and the checks against tumbol.parse."""

import math

import pytest
import tumbol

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


def expected(cell, options=None):
    """What a way of parsing a column must give for one cell: float(tumbol.parse(cell)) for the
    ways through tumbol.parse (`options` None), float(parse_value(cell, **options)) for those
    through tumbol_columns (whatever its defaults), or None where either gives None."""
    if options is None:
        value = tumbol.parse(cell)
    else:
        from tumbol_columns import parse_value

        value = parse_value(cell, **options)
    return None if value is None else float(value)


def check_values(actual, cells, options=None):
    """Each result is expected(cell, options); missing (None or NaN) where that is None."""
    actual = list(actual)
    assert len(actual) == len(cells)
    for position, (got, cell) in enumerate(zip(actual, cells, strict=True)):
        want = expected(cell, options)
        if want is None:
            missing = got is None or (isinstance(got, float) and math.isnan(got))
            assert missing, (position, cell, got)
        else:
            assert type(got) is float and got == want, (position, cell, got, want)


def check_rows(pairs, options=None):
    """Checks (id, value) pairs, in any order, against the test table."""
    pairs = sorted(pairs)
    assert [pair[0] for pair in pairs] == [row[0] for row in ROWS]
    check_values([pair[1] for pair in pairs], [row[1] for row in ROWS], options)


def need(module, what, extra):
    """Imports an engine, or skips the calling test module naming the extra that installs it."""
    reason = (
        f"needs {what}: install the {extra} extra from the source tree, pip install '.[{extra}]'"
    )
    return pytest.importorskip(module, reason=reason)


# Reading options unlike the defaults, for the tests that pass options through an engine: the
# table holds cells that they read otherwise («€12,50», «1,234», «2.5k»).
OPTIONS = {"decimal": ",", "scale": "none"}
