"""README.md runs as written: every code block, section by section, in order, as a reader would.

The python blocks of each section run in one fresh namespace, in a scratch folder, and what they
print is compared with what the README shows (readme_blocks.py). The engine sections are run by
tests/engines/, beside the test table that their blocks read. Shell blocks are not run, except
for the `python -c` commands in them: each command is checked for its shape, so that every pip
command installs from the source tree, with extras and groups that pyproject.toml defines.
"""

import re
import shlex
import subprocess
import sys
import tomllib

import pytest
from readme_blocks import README, python_blocks, run_section, sections

PYPROJECT = tomllib.loads((README.parent / "pyproject.toml").read_text(encoding="utf-8"))
EXTRAS = set(PYPROJECT["project"]["optional-dependencies"])
GROUPS = set(PYPROJECT["dependency-groups"])

# The sections under this heading run in tests/engines/, each on its engine.
ENGINES = "## Dask, PySpark, DuckDB and Polars"
ENGINE_SECTIONS = ["### Dask", "### PySpark", "### DuckDB", "### Polars lazy queries"]
# What each other section's blocks import beyond tumbol; a section is skipped without them.
NEEDS = {
    "## Data frames and other processes": ["pandas", "polars"],
    "## Whole columns: `tumbol_columns`": ["numpy", "pandas", "polars", "pyarrow"],
    "## Reading options for real-world text": ["numpy"],
}

ALL = sections()
HEADINGS = list(ALL)
ENGINE_PART = HEADINGS[HEADINGS.index(ENGINES) + 1 : HEADINGS.index(ENGINES) + 5]
RUN_HERE = [
    heading
    for heading, blocks in ALL.items()
    if heading not in ENGINE_PART and any(block.language == "python" for block in blocks)
]


def test_every_python_block_is_run_somewhere():
    assert ENGINE_PART == ENGINE_SECTIONS
    # Every section that has python blocks is either run here or an engine's.
    with_python = {h for h, blocks in ALL.items() if any(b.language == "python" for b in blocks)}
    assert with_python == set(RUN_HERE) | set(ENGINE_SECTIONS)
    assert set(NEEDS) <= set(RUN_HERE)
    languages = {block.language for blocks in ALL.values() for block in blocks}
    assert languages <= {"python", "sh"}, "a block whose language the README test cannot check"


@pytest.mark.parametrize("heading", RUN_HERE)
def test_section_runs_as_written(heading, tmp_path, monkeypatch):
    for module in NEEDS.get(heading, []):
        pytest.importorskip(module, reason=f"the README's {heading!r} uses {module}")
    monkeypatch.chdir(tmp_path)
    # A reader runs the blocks as a script or at the prompt: __name__ is "__main__".
    run_section(heading, {"__name__": "__main__"})


def shell_commands():
    """(block, README line, words) for each command of each shell block."""
    for blocks in ALL.values():
        for block in blocks:
            if block.language != "sh":
                continue
            for offset, line in enumerate(block.text.splitlines()):
                for command in re.split(r"\s&&\s", line):
                    words = shlex.split(command, comments=True)
                    if words:
                        yield block, block.line + offset, command, words


COMMANDS = list(shell_commands())


def test_the_readme_has_shell_commands():
    assert COMMANDS


@pytest.mark.parametrize(
    ("block", "line", "command", "words"), COMMANDS, ids=[f"line {c[1]}" for c in COMMANDS]
)
def test_shell_command_shape(block, line, command, words):
    where = f"README.md, line {line}: {command.strip()!r}"
    earlier = [c for c in COMMANDS if c[0] == block and c[1] <= line and c[2] != command]
    if words[:2] == ["git", "clone"]:
        assert words[2].startswith("https://") and len(words) == 3, where
    elif words[0] == "cd":
        assert any(c[3][:2] == ["git", "clone"] for c in earlier), where
    elif words[:4] == ["python", "-m", "pip", "install"]:
        check_pip_install(words[4:], earlier, where)
    elif words[:3] == ["python", "-m", "pytest"]:
        assert all(word.startswith("-") for word in words[3:]), where
    elif words[:2] == ["python", "-c"]:
        shown = re.search(r"#\s*→\s?(.*)$", command)
        result = subprocess.run(
            [sys.executable, "-c", words[2]], capture_output=True, text=True, timeout=60
        )
        assert result.returncode == 0, f"{where}\n{result.stderr}"
        want = shown.group(1).strip() if shown else ""
        assert result.stdout.strip() == want, f"{where}: prints {result.stdout!r}, not {want!r}"
    else:
        pytest.fail(f"{where}: a command the README test does not know how to check")


def check_pip_install(arguments, earlier, where):
    targets = [word for word in arguments if not word.startswith("-")]
    options = [word for word in arguments if word.startswith("-")]
    if options == ["-U"]:
        assert targets == ["pip"], where
        return
    if "--group" in arguments:
        group = arguments[arguments.index("--group") + 1]
        assert group in GROUPS, f"{where}: pyproject.toml has no group {group!r}"
        targets.remove(group)
        # --group needs pip 25.1; a new virtual environment may hold an older one.
        upgraded = any(c[3][:6] == ["python", "-m", "pip", "install", "-U", "pip"] for c in earlier)
        assert upgraded, f"{where}: --group needs 'python -m pip install -U pip' first"
    assert set(options) <= {"-v", "--group", "-U"}, where
    for target in targets:
        # Not from the package index: tumbol is not published there yet.
        match = re.fullmatch(r"\.(?:\[([\w,-]+)\])?", target)
        assert match, f"{where}: {target!r} is not the source tree"
        extras = set(match.group(1).split(",")) if match.group(1) else set()
        assert extras <= EXTRAS, f"{where}: pyproject.toml has no extra {extras - EXTRAS}"


def test_links_work_on_the_package_index():
    # The README is the package's long description, where a relative link leads nowhere.
    text = README.read_text(encoding="utf-8")
    anchors = {
        re.sub(r"[^\w\- ]", "", heading.lstrip("#").strip().lower()).replace(" ", "-")
        for heading in ALL
    }
    for target in re.findall(r"\]\(([^)]+)\)", text):
        if target.startswith("#"):
            assert target[1:] in anchors, f"README.md links to a missing heading {target!r}"
        else:
            assert target.startswith("https://"), f"README.md links to {target!r} relatively"


def test_python_blocks_are_found():
    # The finder itself: a known block, with its line, under its heading.
    (block,) = python_blocks("# tumbol")
    lines = README.read_text(encoding="utf-8").splitlines()
    assert lines[block.line - 2] == "```python"
    assert block.text.splitlines()[0] == lines[block.line - 1] == ">>> import tumbol"
