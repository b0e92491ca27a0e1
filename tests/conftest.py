import math

import pytest


def same(actual, expected):
    """Equal in value and in type (int versus float); NaN equals NaN."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    return actual == expected


@pytest.fixture
def assert_same():
    def check(actual, expected):
        assert same(actual, expected), f"got {actual!r}, expected {expected!r}"

    return check
