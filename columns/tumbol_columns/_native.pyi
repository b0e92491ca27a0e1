"""The native part of tumbol_columns; call it through tumbol_columns.parse_column."""

from collections.abc import Iterable
from typing import final

from typing_extensions import Buffer, CapsuleType

@final
class ParsedColumn:
    """A float64 column made by parse_column(): NaN where a cell is missing, also marked
    missing in its Arrow exports."""

    @property
    def null_count(self) -> int: ...
    @property
    def chunk_lengths(self) -> tuple[int, ...]: ...
    def __len__(self) -> int: ...
    def __arrow_c_array__(
        self, requested_schema: object | None = None
    ) -> tuple[CapsuleType, CapsuleType]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> CapsuleType: ...

DECIMALS: tuple[str, ...]
SCALES: tuple[str, ...]
DIGITS: tuple[str, ...]
ERRORS: tuple[str, ...]

# `rules` is the code of a set of reading options and error mode, as rules_code makes it; 0 for
# tumbol.parse's own reading, coercing.
def rules_code(
    decimal: object,
    scale: object,
    sign: object,
    digits: object,
    exponent: object,
    strict: object,
    errors: object,
    /,
) -> int: ...
def parse_arrow_array(
    schema_capsule: CapsuleType, array_capsule: CapsuleType, threads: int, rules: int, /
) -> ParsedColumn: ...
def parse_arrow_stream(
    stream_capsule: CapsuleType, threads: int, rules: int, /
) -> ParsedColumn: ...
def parse_objects(
    values: Iterable[object] | Buffer, threads: int, rules: int, /
) -> ParsedColumn: ...
def parse_numpy_strings(
    array: object, api: object, threads: int, rules: int, /
) -> ParsedColumn: ...
def parse_ucs4(buffer: Buffer, width: int, threads: int, rules: int, /) -> ParsedColumn: ...
def parse_value(value: object, rules: int, /) -> int | float | None: ...
def available_cores() -> int: ...
def cgroup_cores(root: str, membership: str, /) -> int: ...
def live_columns() -> int: ...
