"""Mistakes that mypy and pyright must catch with the shipped stubs.

Each offending line ends with a comment naming the error code mypy is expected to report on it;
tests/test_typing.py checks that mypy reports exactly these, and pyright errors on exactly these
lines. The file is never run.
"""

import tumbol

# The result of parsing text may be None or a float.
whole: int = tumbol.parse("12")  # E: assignment
doubled = tumbol.parse("12") * 2  # E: operator
same: bool = tumbol.parse(1)  # E: assignment
nothing = tumbol.parse(b"12").real  # E: attr-defined

# The one parameter is `input`, and it is required.
tumbol.parse()  # E: call-overload
tumbol.parse("1", "2")  # E: call-overload
tumbol.parse(text="1")  # E: call-overload

# The module surface: sloppy_number is an attribute, the internal failure type is not one.
tumbol.sloppy_number.parse()  # E: call-overload
tumbol.sloppy_number.convert("1")  # E: attr-defined
failure_type = tumbol.InternalError  # E: attr-defined
tumbol.__all__.append(1)  # E: arg-type
