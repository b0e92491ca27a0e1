"""The keyword options of parse_value and parse_column, as types for every signature to share."""

from __future__ import annotations

from typing import TYPE_CHECKING, TypedDict

if TYPE_CHECKING:
    # For checkers only: stubtest takes a run-time alias of a Literal of several values for a
    # Union that does not match.
    from typing import Literal, TypeAlias

    _Decimal: TypeAlias = Literal[".", ",", "auto"]
    _Scale: TypeAlias = Literal["anywhere", "suffix", "none"]
    _Digits: TypeAlias = Literal["ascii", "any"]
    _Errors: TypeAlias = Literal["coerce", "raise"]


class ReadingOptions(TypedDict, total=False):
    """How ``parse_value`` reads a value, and ``parse_column`` each cell."""

    decimal: _Decimal
    scale: _Scale
    sign: bool
    digits: _Digits
    exponent: bool
    strict: bool
    errors: _Errors


class ColumnOptions(ReadingOptions, total=False):
    """What ``parse_column`` takes besides the column; each integration passes them on as given."""

    threads: int | None
