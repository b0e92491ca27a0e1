"""The module's layout, its re-initialisation, and its refusal of a second interpreter."""

import ctypes
import importlib
import json
import shutil
import subprocess
import sys
import textwrap

import pytest
import tumbol
from conftest import DEFAULT_REFUSALS, OWN_REFUSAL, SUBINTERPRETER_IMPORT


def test_layout():
    assert tumbol.__all__ == ["parse", "sloppy_number"]
    assert tumbol.__doc__ == ""
    inner = tumbol.sloppy_number
    assert type(inner) is type(tumbol)
    assert inner.__name__ == "sloppy_number"
    assert inner.__all__ == ["parse"]
    assert not hasattr(tumbol, "__path__")  # a plain module, not a package


def test_two_distinct_parse_functions():
    outer, inner = tumbol.parse, tumbol.sloppy_number.parse
    assert outer is not inner
    assert type(outer).__name__ == "builtin_function_or_method"
    assert outer.__module__ == "tumbol" and inner.__module__ == "sloppy_number"
    assert outer.__self__ is tumbol and inner.__self__ is tumbol.sloppy_number
    for function in (outer, inner):
        assert function.__name__ == "parse"
        assert function.__text_signature__ == "(input)"
        assert not function.__doc__
        assert function("1.5k") == 1500


def test_sloppy_number_is_not_importable():
    assert "tumbol.sloppy_number" not in sys.modules
    assert "sloppy_number" not in sys.modules
    with pytest.raises(ImportError):
        importlib.import_module("tumbol.sloppy_number")


def test_reimport_returns_the_cached_module():
    original = tumbol
    original.marker = "kept"
    try:
        del sys.modules["tumbol"]
        again = importlib.import_module("tumbol")
        assert again is original
        assert again.marker == "kept"
        assert again.__all__ == ["parse", "sloppy_number"]
    finally:
        sys.modules["tumbol"] = original
        del original.marker


def test_init_function_called_directly_returns_the_same_object():
    library = ctypes.PyDLL(tumbol.__file__)
    init = library.PyInit_tumbol
    init.restype = ctypes.py_object
    init.argtypes = []
    assert init() is tumbol
    assert init() is tumbol
    assert tumbol.__all__ == ["parse", "sloppy_number"]


def test_second_interpreter_is_refused():
    # A fresh process, so that the test does not depend on which interpreter imported first.
    script = SUBINTERPRETER_IMPORT + textwrap.dedent(
        """
        import json
        import tumbol
        refusals = {"legacy": import_in_subinterpreter(legacy=True),
                    "default": import_in_subinterpreter(legacy=False)}
        print(json.dumps({**refusals, "owner": tumbol.parse("2.5k")}))
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=60, check=True
    )
    report = json.loads(result.stdout)
    # Where CPython lets the import reach tumbol, tumbol refuses it itself.
    assert report["legacy"] == OWN_REFUSAL
    assert report["default"] in DEFAULT_REFUSALS
    assert report["owner"] == 2500


@pytest.mark.skipif(
    sys.platform != "linux" or shutil.which("nm") is None, reason="needs nm on Linux"
)
def test_only_the_init_function_is_exported():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", tumbol.__file__], capture_output=True, text=True, check=True
    ).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert names == ["PyInit_tumbol"]
