"""tumbol_columns' types: the package checks strictly, and its stub agrees with the module."""

import importlib.metadata
import importlib.util
import pathlib
import re
import runpy
import subprocess
import sys

import pytest
from readme_blocks import DOCUMENTS
from type_checkers import marked_errors, mypy, mypy_errors, needs_pyright, pyright_errors

pytest.importorskip("mypy", reason="the typing checks need mypy (pip install '.[typing]')")


def run(tmp_path, *arguments):
    # From an empty folder, so that only the installed package is found.
    command = [sys.executable, "-m", *arguments]
    return subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=300)


@pytest.mark.typing
def test_stub_agrees_with_the_module(tmp_path):
    result = run(
        tmp_path,
        "mypy.stubtest",
        "tumbol_columns",
        "--mypy-config-file",
        str(tmp_path / "none.ini"),
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.typing
def test_use_checks_strictly(tmp_path, mypy_cache):
    usage = tmp_path / "usage.py"
    usage.write_text(
        "from tumbol_columns import ParsedColumn, parse_column\n"
        "result = parse_column(['1', '2k'], threads=2)\n"
        "def count(column: ParsedColumn) -> int:\n"
        "    return column.null_count + len(column)\n"
        "parse_column(['1'], threads='2')  # misuse: the line below must be reported\n"
    )
    result = mypy(tmp_path, mypy_cache, "--strict", str(usage))
    assert result.returncode == 1
    reported = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(reported) == 1 and "usage.py:5:" in reported[0], result.stdout


# The result types that follow the input's kind: mypy --strict and pyright (strict) accept the
# usage file, which also runs, and catch each misuse marked in the other.

TYPING = pathlib.Path(__file__).with_name("typing")


def needs_stubs():
    for distribution in ("pandas-stubs", "pyarrow-stubs"):
        try:
            importlib.metadata.distribution(distribution)
        except importlib.metadata.PackageNotFoundError:
            pytest.skip(f"needs {distribution} (pip install '.[typing]')")
    for module in ("numpy", "pandas", "polars", "pyarrow"):
        pytest.importorskip(module)


def strict_mypy(tmp_path, cache, path):
    result = mypy(tmp_path, cache, "--strict", str(path))
    assert result.returncode in (0, 1), result.stdout + result.stderr
    return result, mypy_errors(result)


@pytest.mark.typing
def test_result_types_follow_the_input(tmp_path, mypy_cache):
    needs_stubs()
    result, errors = strict_mypy(tmp_path, mypy_cache, TYPING / "kinds_usage.py")
    assert result.returncode == 0 and not errors, result.stdout + result.stderr
    runpy.run_path(str(TYPING / "kinds_usage.py"))


@pytest.mark.typing
def test_result_misuse_is_caught(tmp_path, mypy_cache):
    needs_stubs()
    path = TYPING / "kinds_misuse.py"
    expected = marked_errors(path)
    assert expected
    _, errors = strict_mypy(tmp_path, mypy_cache, path)
    assert errors == expected


@pytest.mark.typing
@needs_pyright
def test_result_types_under_pyright(tmp_path):
    needs_stubs()
    assert pyright_errors(tmp_path, TYPING / "kinds_usage.py") == {}
    path = TYPING / "kinds_misuse.py"
    marked = {line for line, _ in marked_errors(path)}
    assert set(pyright_errors(tmp_path, path)) == marked


def readme_udf_shapes():
    """The annotated functions of the README and its guides that call parse_column, as one
    module."""
    functions = [
        match.group()
        for document in DOCUMENTS
        for block in re.findall(r"```python\n(.*?)```", document.read_text(), re.S)
        for match in re.finditer(r"^def \w+\(.*\) -> .*:\n(?:    .*\n)+", block, re.M)
        if "parse_column" in match.group()
    ]
    assert len(functions) >= 2, functions
    # Only the type arguments that pyarrow-stubs asks of its generic classes are let go, for
    # this module alone (as a command-line flag it would also void the shared cache).
    header = (
        "# mypy: allow-any-generics\n"
        "import pandas as pd\nimport pyarrow as pa\nfrom tumbol_columns import parse_column\n"
    )
    return header + "".join(f"\n\n{function}" for function in functions)


@pytest.mark.typing
def test_readme_udf_shapes_check_strictly(tmp_path, mypy_cache):
    # The shapes stay as the guide writes them, with bare pd.Series and pa.Array (Spark reads
    # the annotations at run time, where pa.Array takes no type arguments).
    needs_stubs()
    shapes = tmp_path / "shapes.py"
    shapes.write_text(readme_udf_shapes())
    result, errors = strict_mypy(tmp_path, mypy_cache, shapes)
    assert result.returncode == 0 and not errors, result.stdout + shapes.read_text()
    if not needs_pyright.args[0]:
        # pyright's strict mode also reports the unknown type argument of a bare pa.Array at
        # each use of it.
        bare = dict.fromkeys(
            [
                "reportMissingTypeArgument",
                "reportUnknownParameterType",
                "reportUnknownArgumentType",
                "reportUnknownVariableType",
            ],
            False,
        )
        assert pyright_errors(tmp_path, shapes, **bare) == {}
