"""Instruction counts under callgrind, shared by the benchmark scripts.

Each script runs itself as a child (``script --child ARGS...``) under valgrind, which counts
only what runs inside ``exec()`` (the measured statement), so start-up and set-up stay out of
the figures. Counting the same work at two sizes and taking the difference cancels whatever
a run costs once. Every import runs its module through ``exec()`` too, and so is counted in
part; a child whose set-up imports much (pyarrow's modules run about a billion instructions,
which vary from run to run) measures an expression by ``eval()`` instead (``toggle``).
"""

from __future__ import annotations

import concurrent.futures
import os
import re
import subprocess
import sys


def counted(
    script: str, args: list[str], env: dict[str, str] | None = None, toggle: str = "builtin_exec"
) -> int:
    """The instructions that ``script --child ARGS`` runs inside exec() (or the function named
    by `toggle`)."""
    out = subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            "--callgrind-out-file=/dev/null",
            "--collect-atstart=no",
            f"--toggle-collect={toggle}",
            sys.executable,
            script,
            "--child",
            *args,
        ],
        env=dict(os.environ, PYTHONHASHSEED="0", **(env or {})),
        capture_output=True,
        text=True,
        check=True,
    )
    match = re.search(r"Collected : (\d+)", out.stderr)
    assert match is not None, out.stderr
    return int(match.group(1))


def difference(
    script: str, args_at, sizes: tuple[int, int], env=None, toggle: str = "builtin_exec"
) -> int:
    """The count at the second size less that at the first, both run side by side;
    `args_at(size)` gives the child's arguments."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        small, large = pool.map(lambda size: counted(script, args_at(size), env, toggle), sizes)
    return large - small
