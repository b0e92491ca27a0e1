"""A DuckDB SQL function that reads loosely written numbers, batch by batch.

::

    import duckdb
    import tumbol_columns.duckdb

    con = duckdb.connect()
    tumbol_columns.duckdb.register(con, decimal="auto")
    con.sql("SELECT tumbol_parse(price) FROM 'prices.parquet'")

``register`` adds to one connection a function of a ``VARCHAR`` or ``BLOB`` argument that gives
``DOUBLE``: NULL for NULL, and for a cell with no number. DuckDB hands it Arrow arrays of a few
thousand rows at a time, and each goes through ``parse_column`` with the options given.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from . import parse_column

if TYPE_CHECKING:
    from typing import Unpack

    import duckdb

    from ._options import ColumnOptions

__all__ = ["register"]


def _quoted(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def register(
    connection: duckdb.DuckDBPyConnection,
    name: str = "tumbol_parse",
    **options: Unpack[ColumnOptions],
) -> duckdb.DuckDBPyConnection:
    """Adds `name`(VARCHAR or BLOB) -> DOUBLE to `connection`, reading with `options`.

    The options are those of ``parse_column`` and are checked here. `name` is a temporary macro
    of the connection that picks one of two Python functions, `name`__varchar and `name`__blob,
    by the type of its argument: DuckDB gives a Python function one signature. A BLOB is read as
    UTF-8 text; an argument of any other type fails the query. A name already taken on the
    connection raises DuckDB's ``CatalogException`` or ``NotImplementedException``. Returns the
    connection.
    """
    from duckdb.sqltypes import BLOB, DOUBLE, VARCHAR

    # pyarrow ships no types of its own.
    pa: Any = importlib.import_module("pyarrow")

    parse_column(pa.array([], pa.string()), **options)

    def parse_text(cells: Any) -> Any:
        return parse_column(cells, **options)

    def parse_bytes(cells: Any) -> Any:
        # The same buffers, seen as text: the reader takes any bytes.
        text = [chunk.view(pa.string()) for chunk in cells.chunks]
        return parse_column(pa.chunked_array(text, pa.string()), **options)

    text, data = f"{name}__varchar", f"{name}__blob"
    # The stubs name these options by enums that older releases spell otherwise; the strings
    # work in every release.
    create: Any = connection.create_function
    create(text, parse_text, [VARCHAR], DOUBLE, type="arrow", null_handling="special")
    try:
        create(data, parse_bytes, [BLOB], DOUBLE, type="arrow", null_handling="special")
        # The type is known when the query is bound, so the CASE folds away to one call.
        refusal = f"{name}() takes VARCHAR or BLOB, not ".replace("'", "''")
        connection.execute(
            f"CREATE TEMP MACRO {_quoted(name)}(cells) AS CASE "
            f"WHEN typeof(cells) = 'BLOB' THEN {_quoted(data)}(cells::BLOB) "
            f"WHEN typeof(cells) IN ('VARCHAR', '\"NULL\"') THEN {_quoted(text)}(cells::VARCHAR) "
            f"ELSE error('{refusal}' || typeof(cells)) END"
        )
    except BaseException:
        # Nothing of a failed registration stays behind.
        for function in (text, data):
            try:
                connection.remove_function(function)
            except Exception:  # the one never created
                pass
        raise
    return connection
