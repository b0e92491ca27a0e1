"""The code blocks of README.md and of the guides in docs/, found by section, and run as a
reader would run them.

A section is the text under a heading, up to the next heading of any level; its ```python
blocks run in order in one namespace, as one session would. A block written as a doctest
(``>>>`` lines) has every result compared with the output shown after it; in any other block,
each `# → text` comment stands for one line the block prints, in order. A difference is
reported with the file's name and line, the line shown and the line printed.
"""

import contextlib
import doctest
import io
import pathlib
import re
from dataclasses import dataclass

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
# The guides the README links to, each run as the README is.
GUIDES = sorted((ROOT / "docs").glob("*.md"))
DOCUMENTS = [README, *GUIDES]
ENGINES_GUIDE = ROOT / "docs" / "engines.md"
SHOWN = re.compile(r"#\s*→\s?(.*)$")


def name(path):
    """The document's path in the source tree, as errors name it: "docs/engines.md"."""
    return path.relative_to(ROOT).as_posix()


@dataclass(frozen=True)
class Block:
    heading: str
    language: str
    text: str
    line: int  # the document's line number of the block's first line of code
    document: str  # "README.md", "docs/engines.md"

    @property
    def where(self):
        return f"{self.document}, line {self.line} (under {self.heading!r})"


def sections(path=README):
    """{heading: [Block, ...]} for every heading of the document, in its order."""
    found = {}
    heading = "(top)"
    found[heading] = []
    fence = None
    document = name(path)
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        if fence is not None:
            if line.startswith("```"):
                text = "\n".join(fence[2]) + "\n"
                found[heading].append(Block(heading, fence[0], text, fence[1], document))
                fence = None
            else:
                fence[2].append(line)
        elif line.startswith("```"):
            fence = (line[3:].strip(), number + 1, [])
        elif re.match(r"#{1,6} ", line):
            heading = line
            found.setdefault(heading, [])
    assert fence is None, f"{document}: the block that starts at line {fence[1] - 1} never ends"
    return found


def python_blocks(heading, path=README):
    all_sections = sections(path)
    assert heading in all_sections, f"{name(path)} has no heading {heading!r}"
    return [block for block in all_sections[heading] if block.language == "python"]


def run_block(block, namespace):
    """Runs one block in `namespace`, and raises AssertionError where its output differs."""
    if any(line.startswith(">>> ") for line in block.text.splitlines()):
        _run_doctest(block, namespace)
    else:
        _run_script(block, namespace)
    return namespace


def run_section(heading, namespace, upto=None, path=README):
    """Runs the section's python blocks in order, to block `upto` (all of them by default)."""
    blocks = python_blocks(heading, path)
    last = len(blocks) - 1 if upto is None else upto
    assert last < len(blocks), f"{name(path)} has {len(blocks)} python blocks under {heading!r}"
    for block in blocks[: last + 1]:
        run_block(block, namespace)
    return namespace


def _run_doctest(block, namespace):
    parser = doctest.DocTestParser()
    test = parser.get_doctest(block.text, namespace, block.where, block.document, block.line - 1)
    report = io.StringIO()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    result = runner.run(test, out=report.write, clear_globs=False)
    # A DocTest runs in a copy of the namespace it is given: keep what the block defined.
    namespace.update(test.globs)
    if result.failed:
        raise AssertionError(
            f"{block.where}: the output differs from the one shown\n{report.getvalue()}"
        )


def _run_script(block, namespace):
    shown = [
        (block.line + offset, match.group(1).rstrip())
        for offset, line in enumerate(block.text.splitlines())
        if (match := SHOWN.search(line))
    ]
    # Padded so that a traceback names the document's own line numbers.
    code = compile("\n" * (block.line - 1) + block.text, block.document, "exec")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(code, namespace)
    lines = printed.getvalue().splitlines()
    for position, (number, want) in enumerate(shown):
        got = lines[position] if position < len(lines) else "(nothing more printed)"
        assert got == want, (
            f"{block.document}, line {number}: it shows {want!r}, the block printed {got!r}"
        )
    assert len(lines) <= len(shown), (
        f"{block.where}: printed {lines[len(shown) :]!r}, which {block.document} does not show"
    )
