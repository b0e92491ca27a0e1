"""A plain Python statement of the opt-in reading rules, for checking the core against.

`model_value(text, decimal, scale, sign, digits, exponent, strict)` reads one text the way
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
DIGIT_SETS = ("ascii", "any")

DIGITS = frozenset("0123456789")
SPACES = frozenset("\u0020\u00a0\u202f\u2009")
# Between digits, with exactly three digits after it, any of these groups thousands.
GROUP_SPACES = SPACES | frozenset("'\u2019")
MINUS_SIGNS = frozenset("-\u2212")
# Under a decimal comma or an automatic mark: the Arabic decimal separator is a decimal mark
# wherever it stands, and these only ever group.
ARABIC_DECIMAL = "\u066b"
WIDE_GROUP_MARKS = frozenset("\u066c\u060c\u2e41")
MARKS = frozenset(".," + ARABIC_DECIMAL)
# At most this many letters and combining marks of a currency code or abbreviation stand
# between a sign and the number.
CURRENCY_LETTERS = 4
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


def is_combining(ch: str) -> bool:
    return unicodedata.category(ch).startswith("M")


def is_format(ch: str) -> bool:
    return unicodedata.category(ch) == "Cf"


def is_any_digit(ch: str) -> bool:
    return unicodedata.category(ch) == "Nd"


def digit_value(ch: str, digits: str) -> int | None:
    if ch in DIGITS:
        return ord(ch) - ord("0")
    if digits == "any" and unicodedata.category(ch) == "Nd":
        return unicodedata.digit(ch)
    return None


def script_of(ch: str, digits: str) -> int | None:
    """The code point of the zero of a digit's script, or None for no digit."""
    value = digit_value(ch, digits)
    return None if value is None else ord(ch) - value


def _digit_at(text: str, i: int, digits: str = "ascii", script: int | None = None) -> bool:
    if not 0 <= i < len(text):
        return False
    zero = script_of(text[i], digits)
    return zero is not None and (script is None or zero == script)


def _three_digits_at(text: str, i: int, digits: str = "ascii", script: int | None = None) -> bool:
    return all(_digit_at(text, i + k, digits, script) for k in range(3)) and not _digit_at(
        text, i + 3, digits, script
    )


def point_run(text: str, digits: str = "ascii") -> tuple[int, int] | None:
    """tumbol's run: from the first digit or point through digits (of the first one's
    script), points and commas."""
    start = next(
        (i for i, ch in enumerate(text) if ch == "." or digit_value(ch, digits) is not None),
        None,
    )
    if start is None:
        return None
    stop = start
    script = None
    while stop < len(text):
        ch = text[stop]
        if _digit_at(text, stop, digits, script):
            script = script_of(ch, digits)
        elif ch not in ".,":
            break
        stop += 1
    return start, stop


def mark_run(text: str, digits: str = "ascii") -> tuple[int, int] | None:
    """The run for a comma or an automatic decimal mark.

    It starts at the first digit, or at a mark directly before a digit that no letter,
    combining mark or slash precedes («.5», not the point of «Rs.300» or «B/.0.99»), and
    takes digits of the first one's script, marks directly before a digit, group marks
    between digits and, before its first mark, group spaces.
    """
    start = None
    for i, ch in enumerate(text):
        before = text[i - 1] if i > 0 else " "
        starts_fraction = (
            ch in MARKS
            and _digit_at(text, i + 1, digits)
            and not (is_letter(before) or is_combining(before) or before == "/")
        )
        if digit_value(ch, digits) is not None or starts_fraction:
            start = i
            break
    if start is None:
        return None
    stop = start
    seen_mark = False
    script = None
    after_digit = False
    while stop < len(text):
        ch = text[stop]
        if _digit_at(text, stop, digits, script):
            script = script_of(ch, digits)
            after_digit = True
        elif ch in MARKS and _digit_at(text, stop + 1, digits, script):
            seen_mark = True
            after_digit = False
        elif (
            ch in WIDE_GROUP_MARKS and after_digit and _digit_at(text, stop + 1, digits, script)
        ) or (
            ch in GROUP_SPACES
            and not seen_mark
            and after_digit
            and _three_digits_at(text, stop + 1, digits, script)
        ):
            after_digit = False
        else:
            break
        stop += 1
    return start, stop


EXPONENT = re.compile(r"[eE][+-]?[0-9]+")


def decimal_mark(
    body: str, decimal: str, digits: str = "ascii", before_exponent: bool = False
) -> str | None:
    """Which mark of the run is the decimal mark ("" for none); None rejects the run. Before
    an exponent a lone mark is always the decimal mark."""
    commas, points, wide = body.count(","), body.count("."), body.count(ARABIC_DECIMAL)
    if decimal == ".":
        return None if points > 1 else "."
    if decimal == ",":
        if commas + wide > 1:
            return None
        return "," if commas else ARABIC_DECIMAL if wide else ""
    if wide:
        return None if wide > 1 else ARABIC_DECIMAL
    if commas and points:
        last = "," if body.rfind(",") > body.rfind(".") else "."
        return None if body.count(last) > 1 else last
    if commas + points == 0:
        return ""
    mark = "," if commas else "."
    if commas + points > 1:
        return ""  # a repeated mark groups
    before, after = body.split(mark)
    whole = [ch for ch in before if digit_value(ch, digits) is not None]
    after_digits = [ch for ch in after if digit_value(ch, digits) is not None]
    if (
        len(after_digits) == 3
        and 1 <= len(whole) <= 3
        and body[0] not in MARKS
        and (digit_value(body[0], digits) != 0)
        and not before_exponent
    ):
        return ""  # «1,234», «Rp 31.500»
    return mark


def run_value(body: str, decimal: str, digits: str = "ascii", exponent: str = "") -> float | None:
    """The run's value, times 10 to `exponent` (the exponent's text without its e)."""
    mark = decimal_mark(body, decimal, digits, bool(exponent))
    if mark is None:
        return None
    whole, _, fraction = body.partition(mark) if mark else (body, "", "")

    def plain(part: str) -> str:
        return "".join(
            str(digit_value(ch, digits)) for ch in part if digit_value(ch, digits) is not None
        )

    whole, fraction = plain(whole), plain(fraction)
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


def _gap_kind(ch: str) -> str:
    if ch in SPACES or ch in "./" or is_currency(ch) or is_format(ch):
        return "free"
    return "letter" if is_letter(ch) or is_combining(ch) else "other"


def _skip_back(text: str, i: int) -> int:
    """From text[i] back past currency text: the index before it."""
    letters = 0
    while i >= 0:
        kind = _gap_kind(text[i])
        if kind == "letter":
            letters += 1
        if kind == "other" or letters > CURRENCY_LETTERS:
            break
        i -= 1
    return i


def _skip_forward(text: str, j: int) -> int:
    """From text[j] on past currency text, but for slashes («Rs.300/-»)."""
    letters = 0
    while j < len(text):
        kind = "other" if text[j] == "/" else _gap_kind(text[j])
        if kind == "letter":
            letters += 1
        if kind == "other" or letters > CURRENCY_LETTERS:
            break
        j += 1
    return j


def _currency_code_ends(text: str, i: int) -> bool:
    """Whether text[: i + 1] ends in a currency code: three or four ASCII letters and points,
    the first a capital, that start a word («EUR-5», «Bs.S-5»)."""
    first, letters = None, 0
    while i >= 0:
        ch = text[i]
        if ch != ".":
            if not (ch.isascii() and ch.isalpha()) or letters == 4:
                break
            letters += 1
            first = i
        i -= 1
    if letters < 3 or not ("A" <= text[first] <= "Z"):
        return False
    before = text[first - 1] if first > 0 else " "
    return not (is_letter(before) or is_any_digit(before) or before == ".")


def is_negative(text: str, start: int, amount_end: int) -> bool:
    i = _skip_back(text, start - 1)
    lettered = any(_gap_kind(ch) == "letter" for ch in text[i + 1 : start])
    glued = amount_end < len(text) and is_letter(text[amount_end])
    if i >= 0 and text[i] in MINUS_SIGNS and not (lettered and glued):
        before = text[i - 1] if i > 0 else " "
        if not (is_letter(before) or is_any_digit(before)) or _currency_code_ends(text, i - 1):
            return True  # «-42», «$-5.00», «-US$ 5», «EUR-5», not «X-5» or «-Xmx4g»
    opened = i >= 0 and text[i] == "("
    j = _skip_forward(text, amount_end)
    if j < len(text) and text[j] == ")":
        return opened
    # «1.234,56-», where no letter or digit follows the minus sign
    return (
        j < len(text)
        and text[j] in MINUS_SIGNS
        and not any(is_letter(ch) or is_any_digit(ch) for ch in text[j + 1 :])
    )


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
    digits: str = "ascii",
    exponent: bool = False,
    strict: bool = False,
) -> int | float | None:
    if decimal not in DECIMALS or scale not in SCALES or digits not in DIGIT_SETS:
        raise ValueError(f"unknown option: decimal={decimal!r}, scale={scale!r}, {digits!r}")
    text.encode("utf-8")  # lone surrogates raise UnicodeEncodeError
    if (decimal, scale, sign, digits, exponent, strict) == (
        ".",
        "anywhere",
        False,
        "ascii",
        False,
        False,
    ):
        return model_parse(text)
    found = point_run(text, digits) if decimal == "." else mark_run(text, digits)
    if found is None:
        return None
    start, stop = found
    # An exponent follows a run of ASCII digits only, and no Arabic decimal separator.
    ascii_run = ARABIC_DECIMAL not in text[start:stop] and all(
        ch in DIGITS for ch in text[start:stop] if digit_value(ch, digits) is not None
    )
    power = exponent_after(text, stop, decimal) if exponent and ascii_run else ""
    number = run_value(text[start:stop], decimal, digits, power)
    if number is None:
        return None
    if power:
        stop += 1 + len(power)
    if strict and any(digit_value(ch, digits) is not None for ch in text[:start] + text[stop:]):
        return None
    suffix_factor, amount_end = suffix_scale(text, stop)
    factor = {"anywhere": scale_of(text), "suffix": suffix_factor, "none": 1.0}[scale]
    value = number * factor
    if sign and value != 0 and is_negative(text, start, amount_end):
        value = -value
    if math.isinf(value) or value != math.trunc(value):
        return value
    return int(value)
