"""Instruction counts under callgrind, shared by the benchmark scripts.

Each script runs itself as a child (``script --child ARGS...``) under valgrind, which counts
only what runs inside ``exec()`` (the measured statement), so start-up and set-up stay out of
the figures. Counting the same work at two sizes and taking the difference cancels whatever
a run costs once.
"""

from __future__ import annotations

import concurrent.futures
import os
import re
import subprocess
import sys


def counted(script: str, args: list[str], env: dict[str, str] | None = None) -> int:
    """The instructions that ``script --child ARGS`` runs inside exec()."""
    out = subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            "--callgrind-out-file=/dev/null",
            "--collect-atstart=no",
            "--toggle-collect=builtin_exec",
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


def difference(script: str, args_at, sizes: tuple[int, int], env=None) -> int:
    """The count at the second size less that at the first, both run side by side;
    `args_at(size)` gives the child's arguments."""
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        small, large = pool.map(lambda size: counted(script, args_at(size), env), sizes)
    return large - small
