"""The pandas accessor and the engine modules of tumbol_columns, and what they import."""

import json
import pathlib
import subprocess
import sys

import pytest
from tumbol_columns import parse_column
from type_checkers import marked_errors, mypy, mypy_errors, pyright_errors

CELLS = ["$1,234.50", "2.5k", None, "n/a", "\u20ac12,50", "(1,234)"]
OPTIONS = [{}, {"decimal": ",", "scale": "none"}, {"decimal": "auto", "sign": True}]


@pytest.mark.parametrize("dtype", ["object", "string", "category"])
@pytest.mark.parametrize("options", OPTIONS)
def test_pandas_accessor_gives_parse_columns_result(dtype, options):
    pd = pytest.importorskip("pandas")
    import tumbol_columns.pandas  # noqa: F401  (registers the accessor)

    series = pd.Series(CELLS, index=[5, 3, 1, 0, 2, 4], name="price", dtype=dtype)
    result = series.tumbol.parse(**options)
    want = parse_column(series, **options)
    pd.testing.assert_series_equal(result, want)
    # float64 from NumPy-backed text, the nullable Float64 from the nullable string dtype.
    assert str(result.dtype) == ("Float64" if dtype == "string" else "float64")
    assert result.name == "price"
    assert result.index.equals(series.index)


def test_pandas_accessor_checks_its_options():
    pd = pytest.importorskip("pandas")
    import tumbol_columns.pandas  # noqa: F401

    with pytest.raises(ValueError, match="scale must be one of"):
        pd.Series(["1"]).tumbol.parse(scale="x")
    with pytest.raises(TypeError):
        pd.Series(["1"]).tumbol.parse("1")


def test_engines_are_imported_only_when_used():
    # The modules that need no engine to be imported import none; each engine module imports
    # its engine, and nothing else of them.
    code = (
        "import json, sys\n"
        "import tumbol_columns, tumbol_columns.duckdb, tumbol_columns.spark\n"
        "tumbol_columns.parse_column(['1', '2k'])\n"
        "engines = ['polars', 'pandas', 'duckdb', 'pyspark', 'dask', 'pyarrow']\n"
        "print(json.dumps([name for name in engines if name in sys.modules]))\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=60
    )
    assert json.loads(result.stdout) == []


# Their types: mypy --strict and pyright in strict mode accept correct use and catch misuse.

TYPING = pathlib.Path(__file__).with_name("typing")


def engines_for_typing():
    pytest.importorskip("mypy", reason="the typing checks need mypy (pip install '.[typing]')")
    for module in ("polars", "pandas", "duckdb", "pyspark"):
        pytest.importorskip(module, reason=f"the engine modules' types are checked with {module}")


def run_mypy(tmp_path, name, cache):
    return mypy(tmp_path, cache, "--strict", str(TYPING / name))


@pytest.mark.typing
def test_engine_module_types_accept_correct_use(tmp_path, mypy_cache):
    engines_for_typing()
    result = run_mypy(tmp_path, "engines_usage.py", mypy_cache)
    assert result.returncode == 0, result.stdout + result.stderr
    assert pyright_errors(tmp_path, TYPING / "engines_usage.py") == {}
    # tests/engines/test_duckdb.py runs the file, with the engines' tests: DuckDB does not load
    # under the sanitizer's runtime, which runs this module.


@pytest.mark.typing
def test_engine_module_types_catch_misuse(tmp_path, mypy_cache):
    engines_for_typing()
    expected = marked_errors(TYPING / "engines_misuse.py")
    result = run_mypy(tmp_path, "engines_misuse.py", mypy_cache)
    assert mypy_errors(result) == expected, result.stdout
    errors = pyright_errors(tmp_path, TYPING / "engines_misuse.py")
    assert set(errors) == {line for line, _ in expected}
