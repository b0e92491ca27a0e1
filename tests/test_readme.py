"""README.md and the guides in docs/ run as written: every code block, section by section, in
order, as a reader would.

The python blocks of each section run in one fresh namespace, in a scratch folder, and what they
print is compared with what the document shows (readme_blocks.py). The engine sections of
docs/engines.md are run by tests/engines/, beside the test table that their blocks read. Shell
blocks are not run, except for the `python -c` commands in them: each command is checked for its
shape, so that every pip command installs from the source tree, with extras and groups that
pyproject.toml defines. Every link is absolute, as the package index needs, and leads to a file
of this tree and a heading that exist.
"""

import ast
import inspect
import itertools
import re
import shlex
import subprocess
import sys
import tomllib

import pytest
from readme_blocks import (
    DOCUMENTS,
    ENGINES_GUIDE,
    GUIDES,
    README,
    ROOT,
    name,
    python_blocks,
    run_section,
    sections,
)

PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
EXTRAS = set(PYPROJECT["project"]["optional-dependencies"])
GROUPS = set(PYPROJECT["dependency-groups"])
# Where the documents are read on the package index and on the forge.
SITE = "https://github.com/tumbol/tumbol/blob/main/"

# The sections of the engines guide that run in tests/engines/, each on its engine.
ENGINES = "## Dask, PySpark, DuckDB and Polars"
ENGINE_SECTIONS = ["### Dask", "### PySpark", "### DuckDB", "### Polars lazy queries"]
# What each other section's blocks import beyond tumbol; a section is skipped without them.
NEEDS = {
    ("README.md", "## Whole columns: `tumbol_columns`"): ["numpy", "pandas", "polars", "pyarrow"],
    ("README.md", "## Reading options for real-world text"): ["numpy"],
    ("docs/engines.md", "## Data frames and other processes"): ["pandas", "polars"],
}

ALL = {name(path): sections(path) for path in DOCUMENTS}
ENGINE_HEADINGS = list(ALL[name(ENGINES_GUIDE)])
ENGINE_PART = ENGINE_HEADINGS[
    ENGINE_HEADINGS.index(ENGINES) + 1 : ENGINE_HEADINGS.index(ENGINES) + 1 + len(ENGINE_SECTIONS)
]


def has_python(blocks):
    return any(block.language == "python" for block in blocks)


RUN_HERE = [
    (document, heading)
    for document, found in ALL.items()
    for heading, blocks in found.items()
    if has_python(blocks) and not (document == name(ENGINES_GUIDE) and heading in ENGINE_PART)
]


def test_every_python_block_is_run_somewhere():
    assert GUIDES, "no guides under docs/"
    assert ENGINE_PART == ENGINE_SECTIONS
    # Every section that has python blocks is either run here or an engine's.
    with_python = {
        (document, heading)
        for document, found in ALL.items()
        for heading, blocks in found.items()
        if has_python(blocks)
    }
    engines = {(name(ENGINES_GUIDE), heading) for heading in ENGINE_SECTIONS}
    assert with_python == set(RUN_HERE) | engines
    assert set(NEEDS) <= set(RUN_HERE)
    languages = {
        (document, block.language)
        for document, found in ALL.items()
        for blocks in found.values()
        for block in blocks
        if block.language not in {"python", "sh"}
    }
    assert not languages, f"blocks whose language this test cannot check: {languages}"


@pytest.mark.parametrize(("document", "heading"), RUN_HERE, ids=[" ".join(s) for s in RUN_HERE])
def test_section_runs_as_written(document, heading, tmp_path, monkeypatch):
    for module in NEEDS.get((document, heading), []):
        pytest.importorskip(module, reason=f"{document}'s {heading!r} uses {module}")
    monkeypatch.chdir(tmp_path)
    # A reader runs the blocks as a script or at the prompt: __name__ is "__main__".
    run_section(heading, {"__name__": "__main__"}, path=ROOT / document)


def shell_commands():
    """(block, line, command, words) for each command of each shell block of every document."""
    for found in ALL.values():
        for blocks in found.values():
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
    # The install and test commands of the quick start, which .ci/run also runs.
    assert any(block.document == "README.md" for block, *_ in COMMANDS)


@pytest.mark.parametrize(
    ("block", "line", "command", "words"),
    COMMANDS,
    ids=[f"{c[0].document} line {c[1]}" for c in COMMANDS],
)
def test_shell_command_shape(block, line, command, words):
    where = f"{block.document}, line {line}: {command.strip()!r}"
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
        pytest.fail(f"{where}: a command the test does not know how to check")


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


def anchors(document):
    """The link targets of a markdown document's headings, as the forge makes them."""
    found = ALL[document] if document in ALL else sections(ROOT / document)
    return {
        re.sub(r"[^\w\- ]", "", heading.lstrip("#").strip().lower()).replace(" ", "-")
        for heading in found
        if heading != "(top)"
    }


def links(path):
    """(line, target) for each markdown link of the document."""
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        for target in re.findall(r"\]\(([^)]+)\)", line):
            yield number, target


@pytest.mark.parametrize("path", DOCUMENTS, ids=name)
def test_links_are_absolute_and_lead_somewhere(path):
    # The README is the package's long description, where a relative link leads nowhere; the
    # guides are linked to from it, and read the same way.
    document = name(path)
    for number, target in links(path):
        where = f"{document}, line {number}: the link {target!r}"
        if target.startswith("#"):
            assert target[1:] in anchors(document), f"{where} names a missing heading"
            continue
        assert target.startswith("https://"), f"{where} is relative"
        if target.startswith(SITE):
            file, _, anchor = target.removeprefix(SITE).partition("#")
            assert (ROOT / file).is_file(), f"{where} leads to no file of this tree"
            if anchor:
                assert file.endswith(".md"), f"{where}: {file} has no headings"
                assert anchor in anchors(file), f"{where} names a missing heading of {file}"


def test_every_guide_is_linked_from_the_readme():
    linked = {target.removeprefix(SITE).partition("#")[0] for _, target in links(README)}
    assert {name(guide) for guide in GUIDES} <= linked


@pytest.mark.parametrize(
    ("path", "heading", "first"),
    [
        (README, "# tumbol", ">>> import tumbol"),
        (ENGINES_GUIDE, "### Polars lazy queries", "import polars as pl"),
    ],
    ids=["README.md", "docs/engines.md"],
)
def test_python_blocks_are_found(path, heading, first):
    # The finder itself: a known block, with its document and line, under its heading.
    block = python_blocks(heading, path)[0]
    lines = path.read_text(encoding="utf-8").splitlines()
    assert block.document == name(path) and block.heading == heading
    assert lines[block.line - 2] == "```python"
    assert block.text.splitlines()[0] == lines[block.line - 1] == first


def options_table():
    """({option: default}, {option: [values]}) from the README's table of reading options."""
    defaults, values = {}, {}
    option = None
    lines = README.read_text(encoding="utf-8").splitlines()
    start = lines.index("| Option | Values | What it does |") + 2
    for line in itertools.takewhile(lambda line: line.startswith("|"), lines[start:]):
        row = re.match(r"\| (?:`(\w+)` )?\| `([^`]+)`( \(default\))? \|", line)
        assert row, f"README.md: a row of the options table in another shape: {line!r}"
        option = row.group(1) or option
        value = ast.literal_eval(row.group(2))
        values.setdefault(option, []).append(value)
        if row.group(3):
            assert option not in defaults, f"README.md: two defaults for {option!r}"
            defaults[option] = value
    return defaults, values


def test_the_options_table_shows_the_defaults_and_the_accepted_values():
    import tumbol_columns

    shown_defaults, shown_values = options_table()
    for function in (tumbol_columns.parse_value, tumbol_columns.parse_column):
        defaults = {
            option: parameter.default
            for option, parameter in inspect.signature(function).parameters.items()
            if parameter.kind is parameter.KEYWORD_ONLY and option != "threads"
        }
        assert shown_defaults == defaults, f"the defaults of {function.__name__}"
    accepted = {
        "decimal": tumbol_columns.DECIMALS,
        "scale": tumbol_columns.SCALES,
        "digits": tumbol_columns.DIGITS,
        "errors": tumbol_columns.ERRORS,
    }
    for option, values in shown_values.items():
        want = accepted.get(option, (True, False))
        assert sorted(map(str, values)) == sorted(map(str, want)), f"the values of {option}"
