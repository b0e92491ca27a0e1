"""tumbol_columns' types: the package checks strictly, and its stub agrees with the module."""

import subprocess
import sys

import pytest

pytest.importorskip("mypy", reason="the typing checks need mypy (pip install '.[typing]')")


def run(tmp_path, *arguments):
    # From an empty folder, so that only the installed package is found.
    command = [sys.executable, "-m", *arguments]
    return subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=300)


def test_stub_agrees_with_the_module(tmp_path):
    result = run(
        tmp_path,
        "mypy.stubtest",
        "tumbol_columns",
        "--mypy-config-file",
        str(tmp_path / "none.ini"),
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_use_checks_strictly(tmp_path):
    usage = tmp_path / "usage.py"
    usage.write_text(
        "from tumbol_columns import ParsedColumn, parse_column\n"
        "result = parse_column(['1', '2k'], threads=2)\n"
        "def count(column: ParsedColumn) -> int:\n"
        "    return column.null_count + len(column)\n"
        "parse_column(['1'], threads='2')  # misuse: the line below must be reported\n"
    )
    result = run(tmp_path, "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(usage))
    assert result.returncode == 1
    reported = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(reported) == 1 and "usage.py:5:" in reported[0], result.stdout
