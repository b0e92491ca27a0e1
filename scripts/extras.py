"""Prints the requirements of every optional extra in pyproject.toml, one a line, or of the
extras named as arguments.

CI installs them by name before the one build of the package, so that the package is not built
once for its extras and again for the tests.
"""

import pathlib
import sys
import tomllib

project = tomllib.loads(pathlib.Path(__file__).parent.parent.joinpath("pyproject.toml").read_text())
extras = project["project"].get("optional-dependencies", {})
chosen = [extras[name] for name in sys.argv[1:]] or extras.values()
for requirement in sorted({r for requirements in chosen for r in requirements}):
    if not requirement.startswith("tumbol"):
        print(requirement)
