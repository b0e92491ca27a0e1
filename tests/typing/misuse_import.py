"""A mistake kept apart from misuse.py: after an unresolved import, pyright treats the name it
binds as unknown, which would hide the other mistakes from it. Checked like misuse.py."""

import tumbol.sloppy_number  # noqa: F401  # E: import-not-found
