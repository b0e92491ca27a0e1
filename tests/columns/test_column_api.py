"""The shape of the column API: what is refused as no column, the module's names and version,
and the cores that threads=None counts."""

from __future__ import annotations

import collections
import importlib.metadata
import os
import subprocess
import sys
import types

import pytest
import tumbol_columns
from tumbol_columns import _native, parse_column

# ----------------------------------------------------------------------------------------------
# Tables and mappings are refused: one column at a time.


def frames():
    """(id, make) for every kind of table a user may pass, each library only if installed."""

    def needs(module, make):
        def build():
            return make(pytest.importorskip(module))

        return build

    data = {"price": ["$1", "2k"], "qty": [1, 2]}
    yield "pandas DataFrame", needs("pandas", lambda pd: pd.DataFrame(data))
    yield "polars DataFrame", needs("polars", lambda pl: pl.DataFrame(data))
    yield "polars LazyFrame", needs("polars", lambda pl: pl.LazyFrame(data))
    yield "pyarrow Table", needs("pyarrow", lambda pa: pa.table(data))
    yield "pyarrow RecordBatch", needs("pyarrow", lambda pa: pa.record_batch(data))
    yield (
        "pyarrow RecordBatchReader",
        needs(
            "pyarrow",
            lambda pa: pa.RecordBatchReader.from_batches(pa.schema([("p", pa.string())]), []),
        ),
    )
    yield (
        "dask DataFrame",
        needs(
            "dask.dataframe",
            lambda dd: dd.from_pandas(pytest.importorskip("pandas").DataFrame(data), npartitions=1),
        ),
    )


FRAMES = list(frames())


@pytest.mark.parametrize("make", [m for _, m in FRAMES], ids=[i for i, _ in FRAMES])
def test_tables_are_refused_with_a_hint(make):
    table = make()
    with pytest.raises(
        TypeError,
        match=r"takes one column, not a .*pass one of its columns, "
        r'e\.g\. df\["price"\]',
    ):
        parse_column(table)


def test_a_subclass_of_a_frame_and_any_interchange_frame_are_refused():
    pd = pytest.importorskip("pandas")

    class Prices(pd.DataFrame):
        pass

    with pytest.raises(TypeError, match="not a pandas DataFrame"):
        parse_column(Prices({"price": ["1"]}))

    class Interchange(list):
        def __dataframe__(self, nan_as_null=False, allow_copy=True):
            raise AssertionError("never asked for")

    with pytest.raises(TypeError, match=r"not a data frame \(Interchange\)"):
        parse_column(Interchange(["1"]))


@pytest.mark.parametrize(
    ("values", "message"),
    [
        ({"price": ["1"]}, r"not a mapping \(dict\).*list\(data\.values\(\)\)"),
        (collections.OrderedDict(a=1), r"not a mapping \(OrderedDict\)"),
        (types.MappingProxyType({"a": 1}), r"not a mapping \(mappingproxy\)"),
        ({"1", "2"}, r"not a set \(set\), which has no order"),
        (frozenset({"1"}), r"not a set \(frozenset\)"),
        ({"a": 1}.keys(), r"not a set \(dict_keys\)"),
    ],
    ids=["dict", "OrderedDict", "mappingproxy", "set", "frozenset", "dict keys"],
)
def test_mappings_and_sets_are_refused(values, message):
    with pytest.raises(TypeError, match=message):
        parse_column(values)


def test_refusals_import_no_optional_library():
    # Refused by module and class name alone, before any library is looked for.
    code = """
import sys
import tumbol_columns
for values in ({"a": ["1"]}, {"1"}):
    try:
        tumbol_columns.parse_column(values)
    except TypeError:
        pass
    else:
        raise SystemExit("not refused")
optional = ("numpy", "pandas", "pyarrow", "polars", "dask", "importlib.metadata")
print(sorted(name for name in optional if name in sys.modules))
"""
    out = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True, timeout=60
    )
    assert out.stdout.strip() == "[]"


# ----------------------------------------------------------------------------------------------
# The module's names and version.


def test_version_is_the_distributions():
    assert tumbol_columns.__version__ == importlib.metadata.version("tumbol")
    assert isinstance(tumbol_columns.__version__, str) and tumbol_columns.__version__[0].isdigit()
    with pytest.raises(AttributeError, match="no attribute 'nothing_here'"):
        tumbol_columns.nothing_here  # noqa: B018


def test_dir_shows_only_public_names():
    names = dir(tumbol_columns)
    public = [n for n in names if not (n.startswith("__") and n.endswith("__"))]
    assert sorted(public) == sorted([*tumbol_columns.__all__, "DECIMALS", "SCALES"])
    assert "__version__" in names and names == sorted(names)
    for helper in ["Any", "Literal", "TypeVar", "overload", "Iterable", "annotations", "sys"]:
        assert helper not in names
    for name in names:
        getattr(tumbol_columns, name)  # every name shown is there


# ----------------------------------------------------------------------------------------------
# threads=None: the affinity mask, within a cgroup's CPU quota.


def write_tree(root, files: dict[str, str]) -> None:
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


CGROUPS = [
    # (id, files under the cgroup root, membership file, cores allowed; 0 for no quota)
    ("v2 quota", {"cpu.max": "150000 100000\n"}, "0::/\n", 2),
    ("v2 whole cores", {"cpu.max": "400000 100000\n"}, "0::/\n", 4),
    ("v2 under one core", {"cpu.max": "5000 100000\n"}, "0::/\n", 1),
    ("v2 no quota", {"cpu.max": "max 100000\n"}, "0::/\n", 0),
    (
        "v2 own group",
        {"cpu.max": "max 100000\n", "app/web/cpu.max": "250000 100000\n"},
        "0::/app/web\n",
        3,
    ),
    (
        "v2 a parent's tighter quota",
        {"app/cpu.max": "100000 100000\n", "app/web/cpu.max": "800000 100000\n"},
        "12:memory:/x\n0::/app/web\n",
        1,
    ),
    ("v2 malformed", {"cpu.max": "lots 100000\n"}, "0::/\n", 0),
    ("v2 zero period", {"cpu.max": "100000 0\n"}, "0::/\n", 0),
    (
        "v1 quota",
        {"cpu/cpu.cfs_quota_us": "250000\n", "cpu/cpu.cfs_period_us": "100000\n"},
        "4:cpu,cpuacct:/\n",
        3,
    ),
    (
        "v1 combined controllers",
        {"cpu,cpuacct/cpu.cfs_quota_us": "50000\n", "cpu,cpuacct/cpu.cfs_period_us": "100000\n"},
        "4:cpu,cpuacct:/\n",
        1,
    ),
    (
        "v1 no quota",
        {"cpu/cpu.cfs_quota_us": "-1\n", "cpu/cpu.cfs_period_us": "100000\n"},
        "4:cpu:/\n",
        0,
    ),
    ("v1 quota without period", {"cpu/cpu.cfs_quota_us": "200000\n"}, "4:cpu:/\n", 0),
    ("nothing", {}, "0::/\n", 0),
]


@pytest.mark.parametrize(
    ("files", "membership", "cores"), [c[1:] for c in CGROUPS], ids=[c[0] for c in CGROUPS]
)
def test_cgroup_cpu_quota(tmp_path, files, membership, cores):
    root = tmp_path / "cgroup"
    root.mkdir()
    write_tree(root, files)
    (tmp_path / "membership").write_text(membership)
    assert _native.cgroup_cores(str(root), str(tmp_path / "membership")) == cores


def test_cgroup_without_membership_file_reads_the_root(tmp_path):
    write_tree(tmp_path, {"cpu.max": "300000 100000\n"})
    assert _native.cgroup_cores(str(tmp_path), str(tmp_path / "missing")) == 3


def test_available_cores_within_affinity_and_quota():
    cores = _native.available_cores()
    assert cores >= 1
    if hasattr(os, "sched_getaffinity"):
        assert cores <= len(os.sched_getaffinity(0))
    quota = _native.cgroup_cores("/sys/fs/cgroup", "/proc/self/cgroup")
    if quota:
        assert cores <= quota


def test_native_buffer_entries_refuse_what_they_cannot_read():
    # The buffer is released on the way out of each refusal: the bytearray may be resized after.
    rules = _native.rules_code(".", "anywhere", False, "ascii", False, False, "coerce")
    data = bytearray("123".encode("utf-32-le"))
    with pytest.raises(ValueError, match="whole cells of that width"):
        _native.parse_ucs4(data, 2, 1, rules)
    with pytest.raises(ValueError, match="whole cells of that width"):
        _native.parse_ucs4(data, 0, 1, rules)
    with pytest.raises(TypeError, match="expected a buffer of Python objects"):
        _native.parse_objects(memoryview(data), 1, rules)
    data.extend("4".encode("utf-32-le"))
    pytest.importorskip("numpy")
    from tumbol_columns import _numpy_values

    assert _numpy_values(_native.parse_ucs4(data, 1, 1, rules)).tolist() == [1.0, 2.0, 3.0, 4.0]
