"""Tests that run tumbol in real query and cluster engines: Dask, PySpark, DuckDB, Polars."""
