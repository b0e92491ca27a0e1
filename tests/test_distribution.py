"""The sdist and wheel: what they hold, that twine accepts them, and that the wheel installs.

These build the project from a copy of the source tree, so they are slow (a minute or so) and
need the build tools (pip install --group dist) and the build backend from the package index.
Leave them out with `-m "not distribution"`.
"""

import email.parser
import importlib.machinery
import pathlib
import shutil
import subprocess
import sys
import tarfile
import textwrap
import tomllib
import venv
import zipfile

import pytest

pytest.importorskip("build", reason="needs the build tools (pip install --group dist)")
pytest.importorskip("twine", reason="needs the build tools (pip install --group dist)")

pytestmark = pytest.mark.distribution

ROOT = pathlib.Path(__file__).resolve().parent.parent
if not (ROOT / "pyproject.toml").exists():
    pytest.skip("not run from a source tree", allow_module_level=True)

# Left behind by local builds, tool runs and editors; none of it belongs in an sdist.
JUNK = [
    "build/CMakeCache.txt",
    "dist/tumbol-0.0.0.tar.gz",
    "tumbol.cpython-311-x86_64-linux-gnu.so",
    "tests/__pycache__/test_call.cpython-311.pyc",
    ".mypy_cache/3.11/tumbol.data.json",
    ".ruff_cache/CACHEDIR.TAG",
    ".hypothesis/examples/x",
    "compile_commands.json",
]
STUB = "tumbol-stubs/__init__.pyi"


def run(*command, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, cwd=cwd, timeout=600)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.fixture(scope="module")
def dists(tmp_path_factory):
    """Builds the sdist, then the wheel from that sdist, out of a copy of the tree with junk."""
    base = tmp_path_factory.mktemp("dist")
    source = base / "source"
    shutil.copytree(
        ROOT,
        source,
        ignore=shutil.ignore_patterns(
            ".git", "build*", "dist", "__pycache__", ".*cache", ".hypothesis", "*.so", ".venv*"
        ),
    )
    for name in JUNK:
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_text("junk\n")
    out = base / "out"
    run(sys.executable, "-m", "build", "--outdir", str(out), str(source))
    (sdist,) = out.glob("*.tar.gz")
    (wheel,) = out.glob("*.whl")
    return sdist, wheel


def test_wheel_holds_the_extension_module_and_the_stubs_only(dists):
    _, wheel = dists
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
    metadata = [name for name in names if name.startswith("tumbol-0.1.0.dist-info/")]
    content = sorted(set(names) - set(metadata))
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    # The package (its readers of each kind of column in a module of their own), and a module
    # per engine that speaks that engine's idiom.
    engines = ["_engines.py", "_options.py", "duckdb.py", "pandas.py", "polars.py", "spark.py"]
    files = ["__init__.py", "_kinds.py", "_native.pyi", "py.typed", *engines]
    columns = [f"tumbol_columns/{name}" for name in files]
    assert content == sorted(["tumbol" + suffix, STUB, "tumbol_columns/_native" + suffix, *columns])
    assert {"METADATA", "WHEEL", "RECORD"} <= {name.rsplit("/", 1)[1] for name in metadata}


def test_sdist_holds_what_a_build_needs_and_no_junk(dists):
    sdist, _ = dists
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    needed = {"pyproject.toml", "CMakeLists.txt", "README.md", "src/" + STUB}
    needed |= {
        str(path.relative_to(ROOT))
        for folder in ("sloppy", "module")
        for path in (ROOT / folder).iterdir()
        if path.is_file()
    }
    assert "module/exports.map" in needed
    assert needed <= names, sorted(needed - names)
    assert not [name for name in names if name in JUNK or name.startswith(".ci/")]


def test_twine_accepts_both(dists):
    output = run(sys.executable, "-m", "twine", "check", "--strict", *map(str, dists))
    assert output.count("PASSED") == 2


def test_wheel_installs_into_a_fresh_environment(dists, tmp_path):
    _, wheel = dists
    environment = tmp_path / "env"
    venv.create(environment, with_pip=True)
    python = environment / ("Scripts/python.exe" if sys.platform == "win32" else "bin/python")
    run(str(python), "-m", "pip", "install", "--no-index", "--quiet", str(wheel))
    script = "import tumbol; print(tumbol.__file__); print(tumbol.parse('$3.5M'))"
    location, value = run(str(python), "-c", script, cwd=tmp_path).split()
    assert pathlib.Path(location).is_relative_to(environment)
    assert value == "3500000"


def test_installed_stubs_are_found_by_mypy(dists, tmp_path):
    # mypy looks for PEP 561 packages in the environment of --python-executable: before the
    # wheel is installed there it finds no type information for tumbol, afterwards it does.
    pytest.importorskip("mypy", reason="needs mypy (pip install '.[typing]')")
    _, wheel = dists
    environment = tmp_path / "env"
    venv.create(environment, with_pip=True)
    python = environment / ("Scripts/python.exe" if sys.platform == "win32" else "bin/python")
    usage = tmp_path / "usage.py"
    usage.write_text(
        textwrap.dedent(
            """
            from typing import assert_type
            import tumbol
            assert_type(tumbol.parse("2.5k"), int | float | None)
            assert_type(tumbol.parse(True), bool)
            """
        )
    )
    mypy = [sys.executable, "-m", "mypy", "--strict", "--python-executable", str(python)]
    mypy += ["--cache-dir", str(tmp_path / "cache"), "--no-incremental", str(usage)]
    before = subprocess.run(mypy, capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert before.returncode == 1 and "[import-not-found]" in before.stdout, before.stdout
    run(str(python), "-m", "pip", "install", "--no-index", "--quiet", str(wheel))
    after = subprocess.run(mypy, capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert after.returncode == 0, after.stdout + after.stderr


def test_metadata_names_the_licence_versions_and_links(dists):
    _, wheel = dists
    with zipfile.ZipFile(wheel) as archive:
        text = archive.read("tumbol-0.1.0.dist-info/METADATA").decode()
        names = archive.namelist()
    metadata = email.parser.HeaderParser().parsestr(text)
    assert metadata["Metadata-Version"] in ("2.4", "2.5")
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert "tumbol-0.1.0.dist-info/licenses/LICENSE" in names
    assert metadata["Requires-Python"] == ">=3.11"
    classifiers = set(metadata.get_all("Classifier"))
    versions = {c.rsplit(" ", 1)[1] for c in classifiers if c.startswith("Programming Language")}
    assert {"3.11", "3.12", "3.13", "3.14", "3.15"} <= versions
    assert "Typing :: Typed" in classifiers
    assert not [c for c in classifiers if c.startswith("License ::")]  # the expression says it
    assert {url.split(",")[0] for url in metadata.get_all("Project-URL")} >= {"Source", "Issues"}
    # Tools for working on tumbol are dependency groups, not extras users can install.
    extras = set(metadata.get_all("Provides-Extra"))
    assert {"test", "typing", "dataframe", "columns", "dask", "spark", "duckdb"} <= extras
    assert not extras & {"lint", "bench", "dist"}


def test_release_wheels_cover_the_classified_versions():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    classified = {
        c.rsplit(" ", 1)[1]
        for c in project["project"]["classifiers"]
        if c.startswith("Programming Language :: Python :: 3.")
    }
    wheels = project["tool"]["cibuildwheel"]["build"]
    built = {f"3.{pattern.removeprefix('cp3').split('-')[0]}" for pattern in wheels}
    assert built == classified


def _symbol_versions(library):
    """(symbol, version) for each versioned symbol `library` takes from others."""
    dump = run("objdump", "-T", str(library))
    return {
        (fields[-1], fields[-2].strip("()"))
        for fields in (line.split() for line in dump.splitlines())
        if "*UND*" in fields and fields[-2].startswith("(")
    }


def _newest(versions, prefix):
    numbers = [
        tuple(map(int, v.removeprefix(prefix).split("."))) for v in versions if v.startswith(prefix)
    ]
    return max(numbers, default=(0,))


@pytest.mark.skipif(sys.platform != "linux", reason="symbol versions are a Linux matter")
def test_wheel_fits_manylinux_2_28(dists, tmp_path):
    # tumbol needs nothing of the C++ runtime and nothing of the C library newer than
    # manylinux_2_28 offers, so a wheel built on any recent Linux suits old ones too.
    if shutil.which("objdump") is None:
        pytest.skip("needs objdump (binutils)")
    _, wheel = dists
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(tmp_path)
    (module,) = tmp_path.glob("tumbol.*.so")
    needed = _symbol_versions(module)
    assert not [v for _, v in needed if not v.startswith("GLIBC_")], needed
    assert _newest({v for _, v in needed}, "GLIBC_") <= (2, 28), needed
    # tumbol_columns starts threads. glibc 2.34 moved pthread_create and pthread_join into
    # libc, so a build on a newer glibc names them at 2.34, while the manylinux_2_28 image the
    # release wheels are built in links them at their first version; nothing else may be newer.
    # Its C++ runtime symbols stay within GCC 8's, which manylinux_2_28 allows.
    (columns,) = tmp_path.glob("tumbol_columns/_native.*.so")
    needed = {
        (symbol, version)
        for symbol, version in _symbol_versions(columns)
        if symbol not in ("pthread_create", "pthread_join")
    }
    assert _newest({v for _, v in needed}, "GLIBC_") <= (2, 28), needed
    assert _newest({v for _, v in needed}, "GLIBCXX_") <= (3, 4, 25), needed
