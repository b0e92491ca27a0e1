"""The keyword options of parse_column, as one type for the engine integrations to pass on."""

from __future__ import annotations

from typing import Literal, TypedDict


class ColumnOptions(TypedDict, total=False):
    """What ``parse_column`` takes besides the column; each integration passes them on as given."""

    decimal: Literal[".", ",", "auto"]
    scale: Literal["anywhere", "suffix", "none"]
    sign: bool
    digits: Literal["ascii", "any"]
    exponent: bool
    strict: bool
    errors: Literal["coerce", "raise"]
    threads: int | None
