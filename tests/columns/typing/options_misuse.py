"""Misuse of the reading options that mypy must catch; tests/columns/test_reading_rules.py
checks that it reports exactly the error codes marked. The file is never run."""

from tumbol_columns import parse_column, parse_value

parse_value("1", decimal="x")  # E: call-overload
parse_value("1", scale="prefix")  # E: call-overload
parse_value("1", sign="yes")  # E: call-overload
parse_value("1", ",")  # E: call-overload
whole: int = parse_value("12", decimal=",")  # E: assignment
parse_column(["1"], decimal="comma")  # E: call-overload
parse_column(["1"], scale=None)  # E: call-overload
parse_value("1e5", exponent="yes")  # E: call-overload
parse_column(["1"], strict=1)  # E: call-overload
parse_column(["1"], errors="ignore")  # E: call-overload
parse_value("1", errors="warn")  # E: call-overload
parse_value("1", digits="arab")  # E: call-overload
parse_column(["1"], digits=True)  # E: call-overload
