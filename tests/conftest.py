import math
import sys

import pytest


def same(actual, expected):
    """Equal in value and in type (int versus float); NaN equals NaN."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    return actual == expected


@pytest.fixture(scope="session")
def mypy_cache(tmp_path_factory):
    """One mypy cache for the whole run: most of each check's time goes on parsing the
    libraries' stubs (pandas, pyarrow, the engines), which are the same for every file."""
    return tmp_path_factory.mktemp("mypy-cache")


@pytest.fixture
def assert_same():
    def check(actual, expected):
        assert same(actual, expected), f"got {actual!r}, expected {expected!r}"

    return check


# Python source defining import_in_subinterpreter(legacy): imports tumbol in a new
# subinterpreter and gives the refusal as "ImportError: message", or None when the import
# succeeded. CPython renamed its subinterpreter module in 3.13 (_xxsubinterpreters to
# _interpreters), where failures come back as a value rather than as RunFailedError. `legacy`
# asks for the configuration that still loads single-phase modules, the only one before 3.12;
# the isolated one, the default from 3.12 on, has CPython refuse such a module itself.
SUBINTERPRETER_IMPORT = """
import re


def import_in_subinterpreter(legacy):
    try:
        import _interpreters as interpreters
    except ImportError:
        import _xxsubinterpreters as interpreters
    if hasattr(interpreters, "exec"):
        sub = interpreters.create("legacy" if legacy else "isolated")
        try:
            failure = interpreters.run_string(sub, "import tumbol")
        finally:
            interpreters.destroy(sub)
        return None if failure is None else f"{failure.type.__name__}: {failure.msg}"
    sub = interpreters.create(isolated=not legacy)
    try:
        interpreters.run_string(sub, "import tumbol")
    except interpreters.RunFailedError as error:
        return re.sub(r"^<class '(\\w+)'>: ", r"\\1: ", str(error))
    finally:
        interpreters.destroy(sub)
    return None
"""

# tumbol's own refusal, and CPython's refusal of a single-phase module in an isolated
# subinterpreter (3.12 on).
OWN_REFUSAL = (
    "ImportError: tumbol does not support subinterpreters: "
    "it is already in use by another interpreter of this process"
)
CPYTHON_REFUSAL = "ImportError: module tumbol does not support loading in subinterpreters"
DEFAULT_REFUSALS = {OWN_REFUSAL, CPYTHON_REFUSAL} if sys.version_info >= (3, 12) else {OWN_REFUSAL}
