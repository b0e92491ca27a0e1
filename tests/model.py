"""A plain Python statement of the conversion rules, for checking the module against."""

from __future__ import annotations

import math

_RUN_CHARS = frozenset("0123456789.")


def scale_of(text: str) -> float:
    if "k" in text or "K" in text:
        return 1000.0
    if "m" in text or "M" in text:
        return 1000000.0
    if "b" in text or "B" in text:
        return 1000000000.0
    return 1.0


def first_run(text: str) -> str:
    run = []
    for ch in text:
        if ch in _RUN_CHARS:
            run.append(ch)
        elif ch == ",":
            continue
        elif run:
            break
    return "".join(run)


def model_parse(text: str) -> int | float | None:
    text.encode("utf-8")  # lone surrogates raise UnicodeEncodeError, as in the module
    run = first_run(text)
    if not run or run.count(".") > 1 or run == ".":
        return None
    value = float(run) * scale_of(text)
    if math.isinf(value) or value != math.trunc(value):
        return value
    return int(value)
