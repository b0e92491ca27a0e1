"""Floats compared bit for bit: the sign of a zero and the payload of a NaN count."""

from __future__ import annotations

import math
import struct


def bits(value: float | None) -> bytes | None:
    return None if value is None else struct.pack("<d", value)


def same_bits(got, want) -> bool:
    """Whether two sequences of floats (None for missing) hold the very same values."""
    got, want = list(got), list(want)
    assert len(got) == len(want), (len(got), len(want))
    for index, (g, w) in enumerate(zip(got, want, strict=True)):
        assert bits(g) == bits(w), f"cell {index}: got {g!r}, expected {w!r}"
    return True


def nan_for_missing(values) -> list[float]:
    return [math.nan if v is None else v for v in values]
