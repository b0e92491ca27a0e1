"""The shipped type stubs: mypy and pyright accept correct use and catch misuse, and the stubs
agree with the module."""

import ast
import importlib.metadata
import importlib.util
import pathlib
import runpy
import subprocess
import sys

import pytest
from type_checkers import marked_errors, mypy, mypy_errors, needs_pyright, pyright_errors

pytest.importorskip("mypy", reason="the typing checks need mypy (pip install '.[typing]')")

HERE = pathlib.Path(__file__).parent
SOURCE_STUB = HERE.parent / "src" / "tumbol-stubs" / "__init__.pyi"


def installed_stub():
    files = importlib.metadata.files("tumbol") or []
    stubs = [file for file in files if str(file) == "tumbol-stubs/__init__.pyi"]
    assert stubs, "the installed tumbol distribution carries no tumbol-stubs/__init__.pyi"
    return pathlib.Path(stubs[0].locate())


def test_installed_stubs_are_the_ones_in_the_tree():
    if not SOURCE_STUB.exists():
        pytest.skip("not run from a source tree")
    assert installed_stub().read_text() == SOURCE_STUB.read_text(), "reinstall: pip install ."


@pytest.mark.typing
def test_correct_use_passes_strict_checking(tmp_path, mypy_cache):
    result = mypy(tmp_path, mypy_cache, "--strict", str(HERE / "typing" / "usage.py"))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found" in result.stdout


def test_correct_use_behaves_as_typed():
    # The file asserts the values behind each type it states.
    runpy.run_path(str(HERE / "typing" / "usage.py"), run_name="usage")


def expected_errors(name):
    """(line, mypy error code) for each line of a misuse file marked `# E: code`."""
    return marked_errors(HERE / "typing" / name)


MISUSE_FILES = ["misuse.py", "misuse_import.py"]


@pytest.mark.typing
@pytest.mark.parametrize("name", MISUSE_FILES)
def test_misuse_is_caught(tmp_path, mypy_cache, name):
    expected = expected_errors(name)
    assert expected
    result = mypy(tmp_path, mypy_cache, "--strict", str(HERE / "typing" / name))
    assert result.returncode == 1, result.stdout + result.stderr
    assert mypy_errors(result) == expected, result.stdout


def test_misuse_files_cover_the_surface():
    assert sum(len(expected_errors(name)) for name in MISUSE_FILES) >= 10


@pytest.mark.typing
def test_stubtest_agrees_with_the_module(tmp_path):
    command = [sys.executable, "-m", "mypy.stubtest", "tumbol"]
    result = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def overloads(body):
    """The signatures of the `parse` overloads in a stub body, as comparable text."""
    return [
        (ast.unparse(node.args), ast.unparse(node.returns))
        for node in body
        if isinstance(node, ast.FunctionDef) and node.name == "parse"
    ]


def test_sloppy_number_parse_is_typed_like_parse():
    # stubtest cannot see through the protocol that types tumbol.sloppy_number, so its copy of
    # the overloads is held to the module-level ones here.
    tree = ast.parse(installed_stub().read_text())
    (protocol,) = [
        node
        for node in tree.body
        if isinstance(node, ast.ClassDef) and node.name == "_SloppyNumber"
    ]
    outer, inner = overloads(tree.body), overloads(protocol.body)
    assert len(outer) == 5
    assert inner == outer


def pyright(tmp_path, name):
    """pyright's errors in strict mode on tests/typing/`name`, as {line: [messages]}."""
    return pyright_errors(tmp_path, HERE / "typing" / name)


@pytest.mark.typing
@needs_pyright
def test_correct_use_passes_pyright(tmp_path):
    # The same assert_type lines as under mypy, so both checkers infer the same types.
    assert pyright(tmp_path, "usage.py") == {}


@pytest.mark.typing
@needs_pyright
@pytest.mark.parametrize("name", MISUSE_FILES)
def test_misuse_is_caught_by_pyright(tmp_path, name):
    # pyright's rule names differ from mypy's codes; it must flag the same lines.
    errors = pyright(tmp_path, name)
    assert set(errors) == {line for line, _ in expected_errors(name)}, errors
