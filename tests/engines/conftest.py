"""Fixtures of the engine tests: the test table on disk, the engine guide's blocks, and each engine.

Every engine reads the same table of price cells from partitioned Parquet or CSV files, and
every result is checked cell by cell against tumbol.parse. The code docs/engines.md shows for an
engine is taken from it and run here, so the two cannot drift apart. Each engine is
started once for all the tests of its module, and stopped, with those of its threads that would
go on running in this process, before other modules' tests run: the allocation-failure tests
(test_robustness.py) make every allocation of the process fail for a moment, and a thread of
an engine allocating then aborts the whole process (seen with a Spark session left running).
"""

import math
import os
import shutil
import sys
import threading

import pytest
from readme_blocks import ENGINES_GUIDE, run_section

from .harness import PARTITIONS, ROWS, need


@pytest.fixture(scope="session")
def price_files(tmp_path_factory):
    """A directory holding the test table as prices/part-N.parquet and as prices-N.csv."""
    pa = pytest.importorskip("pyarrow", reason="needs pyarrow to write the test files")
    import pyarrow.csv
    import pyarrow.parquet

    where = tmp_path_factory.mktemp("engines")
    (where / "prices").mkdir()
    size = math.ceil(len(ROWS) / PARTITIONS)
    for part in range(PARTITIONS):
        chunk = ROWS[part * size : (part + 1) * size]
        table = pa.table(
            {
                "id": pa.array([row[0] for row in chunk], pa.int64()),
                "price": pa.array([row[1] for row in chunk], pa.string()),
            }
        )
        pyarrow.parquet.write_table(table, where / "prices" / f"part-{part}.parquet")
        pyarrow.csv.write_csv(table, where / f"prices-{part}.csv")
    return where


@pytest.fixture
def readme(price_files, monkeypatch):
    """Runs a section of the engine guide beside the test files, up to a block:
    readme(heading, index).

    The section's blocks run in order in one namespace, as a reader runs them in one session,
    from the first to the index-th; the namespace is returned, so that a test can check what
    they built. Names given as keywords are defined beforehand.
    """
    monkeypatch.chdir(price_files)

    def run(heading, index, **names):
        namespace = {"__name__": "__readme__", **names}
        return run_section(heading, namespace, upto=index, path=ENGINES_GUIDE)

    return run


@pytest.fixture(scope="module")
def dask_client():
    """A distributed client on a local cluster of two worker processes (the default client)."""
    distributed = need("distributed", "Dask", "dask")
    with (
        distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        distributed.Client(cluster) as client,
    ):
        yield client


@pytest.fixture(scope="module")
def spark(price_files):
    """One local[2] Spark session for all the Spark tests, started by the guide's block.

    It starts beside the test files: the JVM resolves relative paths against the directory it
    started in, and keeps it.
    """
    need("pyspark", "PySpark", "spark")
    if shutil.which("java") is None and "JAVA_HOME" not in os.environ:
        pytest.skip("needs a Java runtime (Debian: apt-get install openjdk-17-jre-headless)")
    saved = os.environ.get("PYSPARK_PYTHON")
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(price_files)
        # Everything runs on this machine: no need to resolve its host name, which sandboxed
        # CI machines do not always manage.
        if "SPARK_LOCAL_IP" not in os.environ:
            patch.setenv("SPARK_LOCAL_IP", "127.0.0.1")
        namespace = run_section("### PySpark", {"__name__": "__readme__"}, 0, ENGINES_GUIDE)
        session = namespace["spark"]
    try:
        session.sparkContext.setLogLevel("ERROR")
        # The block names this interpreter, the one that has tumbol, for the workers.
        assert os.environ["PYSPARK_PYTHON"] == sys.executable
        yield session
    finally:
        session.stop()
        _stop_java_gateway()
        if saved is None:
            os.environ.pop("PYSPARK_PYTHON", None)
        else:
            os.environ["PYSPARK_PYTHON"] = saved


def _stop_java_gateway():
    """Ends the JVM behind the stopped session and the Python threads that talk to it.

    Stopping a session leaves py4j's gateway running, with a thread that wakes every second
    and allocates.
    """
    from pyspark import SparkContext

    gateway = SparkContext._gateway
    if gateway is None:
        return
    gateway.shutdown()
    process = getattr(gateway, "proc", None)
    if process is not None:
        # The JVM ends when its standard input closes.
        process.stdin.close()
        process.wait(timeout=60)
    SparkContext._gateway = SparkContext._jvm = None
    for thread in threading.enumerate():
        if thread.__module__.startswith("py4j") and thread is not threading.current_thread():
            thread.join(timeout=10)
