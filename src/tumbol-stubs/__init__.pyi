# Type information for the tumbol extension module, shipped as a stub-only package beside it.
from decimal import Decimal
from fractions import Fraction
from typing import Protocol, TypeVar, overload

__all__ = ["parse", "sloppy_number"]

_Number = TypeVar("_Number", bound=int | float)

# parse(input): an int or float (any subclass, bool too) comes back as the very same object;
# text gives the number it holds, or None; every other object gives None. Types that can
# never be a number (no class derives from both int or float and these) are listed so that
# they give None statically too; an argument typed plain `object` may still hold a number at
# run time, so it gives the widest result. The fourth overload takes a union of numbers and
# such types whole: checkers differ in whether they split a union argument across overloads
# (mypy does; pyright does so only when no overload takes it whole, and `object` always
# does), so the union is spelled out for both to agree.
@overload
def parse(input: _Number) -> _Number: ...
@overload
def parse(input: str) -> int | float | None: ...
@overload
def parse(input: None | bytes | bytearray | memoryview | Decimal | Fraction) -> None: ...
@overload
def parse(
    input: _Number | None | bytes | bytearray | memoryview | Decimal | Fraction,
) -> _Number | None: ...
@overload
def parse(input: object) -> int | float | None: ...

# `tumbol.sloppy_number` is a plain module object that cannot be imported by name. It is typed
# by what it holds rather than as ModuleType, which would let any attribute name through.
class _SloppyNumber(Protocol):
    __name__: str
    __all__: list[str]
    @overload
    @staticmethod
    def parse(input: _Number) -> _Number: ...
    @overload
    @staticmethod
    def parse(input: str) -> int | float | None: ...
    @overload
    @staticmethod
    def parse(input: None | bytes | bytearray | memoryview | Decimal | Fraction) -> None: ...
    @overload
    @staticmethod
    def parse(
        input: _Number | None | bytes | bytearray | memoryview | Decimal | Fraction,
    ) -> _Number | None: ...
    @overload
    @staticmethod
    def parse(input: object) -> int | float | None: ...

sloppy_number: _SloppyNumber
