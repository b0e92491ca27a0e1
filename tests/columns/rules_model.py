"""A plain Python statement of the opt-in reading rules, for checking the core against.

`model_value(text, decimal, scale, sign, exponent, strict)` reads one text the way
`tumbol_columns.parse_value` does; with this module's defaults, tumbol's own reading, it is
`tumbol.parse`'s model.
"""

from __future__ import annotations

import math
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from model import model_parse, scale_of  # noqa: E402

DECIMALS = (".", ",", "auto")
SCALES = ("anywhere", "suffix", "none")

DIGITS = frozenset("0123456789")
SPACES = frozenset("\u0020\u00a0\u202f\u2009")
# Between digits, with exactly three digits after it, any of these groups thousands.
GROUP_SPACES = SPACES | frozenset("'\u2019")
MINUS_SIGNS = frozenset("-\u2212")
# Scale words after the number, compared without regard to ASCII case; k, m and b are the
# one-letter forms.
SCALE_WORDS = (
    ("thousand", 1e3),
    ("million", 1e6),
    ("mio", 1e6),
    ("billion", 1e9),
    ("bn", 1e9),
    ("mrd", 1e9),
    ("k", 1e3),
    ("m", 1e6),
    ("b", 1e9),
)


def is_letter(ch: str) -> bool:
    return unicodedata.category(ch).startswith("L")


def is_currency(ch: str) -> bool:
    return unicodedata.category(ch) == "Sc"


def _digit_at(text: str, i: int) -> bool:
    return 0 <= i < len(text) and text[i] in DIGITS


def _three_digits_at(text: str, i: int) -> bool:
    return all(_digit_at(text, i + k) for k in range(3)) and not _digit_at(text, i + 3)


def point_run(text: str) -> tuple[int, int] | None:
    """tumbol's run: from the first digit or point through digits, points and commas."""
    start = next((i for i, ch in enumerate(text) if ch in DIGITS or ch == "."), None)
    if start is None:
        return None
    stop = start
    while stop < len(text) and (text[stop] in DIGITS or text[stop] in ".,"):
        stop += 1
    return start, stop


def mark_run(text: str) -> tuple[int, int] | None:
    """The run for a comma or an automatic decimal mark.

    It starts at the first digit, or at a mark directly before a digit that no letter
    precedes («.5», not the point of «Rs.300»), and takes digits, marks directly before a
    digit, and, before its first mark, group spaces.
    """
    start = None
    for i, ch in enumerate(text):
        starts_fraction = (
            ch in ".," and _digit_at(text, i + 1) and not (i > 0 and is_letter(text[i - 1]))
        )
        if ch in DIGITS or starts_fraction:
            start = i
            break
    if start is None:
        return None
    stop = start
    seen_mark = False
    while stop < len(text):
        ch = text[stop]
        if ch in DIGITS:
            stop += 1
        elif ch in ".," and _digit_at(text, stop + 1):
            seen_mark = True
            stop += 1
        elif (
            ch in GROUP_SPACES
            and not seen_mark
            and _digit_at(text, stop - 1)
            and _three_digits_at(text, stop + 1)
        ):
            stop += 1
        else:
            break
    return start, stop


EXPONENT = re.compile(r"[eE][+-]?[0-9]+")


def decimal_mark(body: str, decimal: str, before_exponent: bool = False) -> str | None:
    """Which mark of the run is the decimal mark ("" for none); None rejects the run. Before
    an exponent a lone mark is always the decimal mark."""
    commas, points = body.count(","), body.count(".")
    if decimal == ".":
        return None if points > 1 else "."
    if decimal == ",":
        return None if commas > 1 else ","
    if commas and points:
        last = "," if body.rfind(",") > body.rfind(".") else "."
        return None if body.count(last) > 1 else last
    if commas + points == 0:
        return ""
    mark = "," if commas else "."
    if commas + points > 1:
        return ""  # a repeated mark groups
    before, after = body.split(mark)
    whole = [ch for ch in before if ch in DIGITS]
    if len(after) == 3 and 1 <= len(whole) <= 3 and whole[0] != "0" and not before_exponent:
        return ""  # «1,234», «Rp 31.500»
    return mark


def run_value(body: str, decimal: str, exponent: str = "") -> float | None:
    """The run's value, times 10 to `exponent` (the exponent's text without its e)."""
    mark = decimal_mark(body, decimal, bool(exponent))
    if mark is None:
        return None
    whole, _, fraction = body.partition(mark) if mark else (body, "", "")
    whole = "".join(ch for ch in whole if ch in DIGITS)
    fraction = "".join(ch for ch in fraction if ch in DIGITS)
    if not whole and not fraction:
        return None
    return float((whole or "0") + "." + (fraction or "0") + ("e" + exponent if exponent else ""))


def suffix_scale(text: str, at: int) -> tuple[float, int]:
    """The scale word right after the number (or after one space), and where it ends."""
    i = at + 1 if at < len(text) and text[at] in SPACES else at
    for word, factor in SCALE_WORDS:
        piece = text[i : i + len(word)]
        if len(piece) == len(word) and all(
            c in (w, w.upper()) for c, w in zip(piece, word, strict=True)
        ):
            end = i + len(word)
            if end == len(text) or not is_letter(text[end]):
                return factor, end
    return 1.0, at


def _skip_back(text: str, i: int) -> int:
    while i >= 0 and (text[i] in SPACES or is_currency(text[i])):
        i -= 1
    return i


def is_negative(text: str, start: int, amount_end: int) -> bool:
    i = _skip_back(text, start - 1)
    if i >= 0 and text[i] in MINUS_SIGNS:
        before = text[i - 1] if i > 0 else " "
        if not (is_letter(before) or before in DIGITS):
            return True  # «-42», «$-5.00», «USD -12.50», not «X-5»
    if i >= 0 and text[i] == "(":
        j = amount_end
        while j < len(text) and (text[j] in SPACES or is_currency(text[j])):
            j += 1
        return j < len(text) and text[j] == ")"
    return False


def exponent_after(text: str, stop: int, decimal: str) -> str:
    """The exponent right after the run that ends at `stop` (its text after the e), or ""."""
    last = text[stop - 1]
    if last not in DIGITS and not (decimal == "." and last == "."):
        return ""  # «1,e5» under the point: the comma ends no number
    found = EXPONENT.match(text, stop)
    return found.group()[1:] if found else ""


def model_value(
    text: str,
    decimal: str = ".",
    scale: str = "anywhere",
    sign: bool = False,
    exponent: bool = False,
    strict: bool = False,
) -> int | float | None:
    if decimal not in DECIMALS or scale not in SCALES:
        raise ValueError(f"unknown option: decimal={decimal!r}, scale={scale!r}")
    text.encode("utf-8")  # lone surrogates raise UnicodeEncodeError
    if (decimal, scale, sign, exponent, strict) == (".", "anywhere", False, False, False):
        return model_parse(text)
    found = point_run(text) if decimal == "." else mark_run(text)
    if found is None:
        return None
    start, stop = found
    power = exponent_after(text, stop, decimal) if exponent else ""
    number = run_value(text[start:stop], decimal, power)
    if number is None:
        return None
    if power:
        stop += 1 + len(power)
    if strict and any(ch in DIGITS for ch in text[:start] + text[stop:]):
        return None
    suffix_factor, amount_end = suffix_scale(text, stop)
    factor = {"anywhere": scale_of(text), "suffix": suffix_factor, "none": 1.0}[scale]
    value = number * factor
    if sign and value != 0 and is_negative(text, start, amount_end):
        value = -value
    if math.isinf(value) or value != math.trunc(value):
        return value
    return int(value)
