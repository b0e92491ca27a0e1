"""Faults at the edges of the column entry: bounds near the limits of the offset types, lists
that change while they are read, chunked results, dictionaries, interrupts, and the kinds of
input that are refused or read as numbers."""

from __future__ import annotations

import array
import ctypes
import math
import mmap
import os
import re
import signal
import struct
import sys
import threading

import pytest
import tumbol
from arrow_structs import ArrayProducer, Builder
from tumbol_columns import TUMBOL_RULES, _native, parse_column

np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")


def bits(values) -> list[bytes]:
    """Each value's binary64 encoding, so that signed zeros and NaN payloads count."""
    return [struct.pack("<d", math.nan if v is None else v) for v in values]


def run(builder: Builder, schema, arrow_array):
    producer = ArrayProducer(
        builder.capsule(schema, b"arrow_schema"), builder.capsule(arrow_array, b"arrow_array")
    )
    return np.frombuffer(parse_column(producer), dtype=np.float64).tolist()


# Bounds near the limits of the offset types


@pytest.fixture
def buffer_before_guard_page():
    """A buffer of 2**31 - 2 bytes whose last byte is followed by an inaccessible page."""
    if not sys.platform.startswith("linux") or sys.maxsize < 2**32:
        pytest.skip("needs Linux's mmap on a 64-bit machine")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int]
    libc.mmap.argtypes += [ctypes.c_int, ctypes.c_long]
    libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    size = 2**31 - 2
    page = mmap.PAGESIZE
    reserved = (size + page - 1) // page * page + page
    flags = mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | getattr(mmap, "MAP_NORESERVE", 0)
    base = libc.mmap(None, reserved, mmap.PROT_READ | mmap.PROT_WRITE, flags, -1, 0)
    if base in (None, ctypes.c_void_p(-1).value):
        pytest.skip(f"cannot map {reserved} bytes (errno {ctypes.get_errno()})")
    guard = base + reserved - page
    try:
        assert libc.mprotect(guard, page, 0) == 0
        yield guard - size, size
    finally:
        libc.munmap(base, reserved)


def test_view_ending_at_the_end_of_a_buffer_near_2_gib(buffer_before_guard_page):
    start, size = buffer_before_guard_page
    text = b"$1,234,567.25"
    ctypes.memmove(start + size - len(text), text, len(text))
    builder = Builder()
    views = struct.pack("<i4sii", len(text), text[:4], 0, size - len(text))
    arrow_array = builder.array(
        1,
        [
            None,
            builder.buffer(views),
            start,
            builder.buffer(struct.pack("<q", size)),
        ],
    )
    assert run(builder, builder.schema(b"vu"), arrow_array) == [1234567.25]
    assert builder.releases == {"schema": 1, "array": 1}


def test_empty_large_string_cells_at_offsets_near_int64_max():
    builder = Builder()
    end = 2**63 - 5
    offsets = struct.pack("<3q", end, end, end)
    arrow_array = builder.array(2, [None, builder.buffer(offsets), None])
    result = run(builder, builder.schema(b"U"), arrow_array)
    assert bits(result) == bits([math.nan, math.nan])


# Lists that change while they are read


def test_a_list_that_shrinks_under_the_reader_is_refused():
    cells: list[object] = []

    class Shrinker(int):
        def __float__(self):
            del cells[5:]
            return 1.0

    cells.extend([Shrinker(1)] + ["12"] * 200)
    with pytest.raises(RuntimeError, match="the list changed size"):
        parse_column(cells)


def test_a_list_whose_items_are_replaced_is_read_as_it_then_is():
    cells: list[object] = []

    class Replacer(int):
        def __float__(self):
            # The replaced strings are freed at once: the reader must not hold on to them.
            cells[1:] = [str(n) + "5" for n in range(len(cells) - 1)]
            return 1.0

    cells.extend([Replacer(1)] + [f"{n}.25 kg" for n in range(300)])
    expected = [1.0] + [float(f"{n}5") for n in range(300)]
    assert bits(parse_column(cells)) == bits(expected)


# Chunked results


@pytest.mark.parametrize(
    "chunks",
    [
        [["1"], []],
        [[], ["1", None, "x"]],
        [["1", "2"], [], ["3", None]],
        [[], []],
        [["1", "2", "3", "4", "5", "6", "7", "8", "9"], [], ["10"]],
    ],
    ids=["empty last", "empty first", "empty between", "all empty", "past a bitmap byte"],
)
def test_chunked_results_serve_every_pyarrow_operation(chunks):
    column = pa.chunked_array([pa.array(c, pa.string()) for c in chunks], type=pa.string())
    result = parse_column(column)
    flat = [float(c) if c not in (None, "x") else None for chunk in chunks for c in chunk]
    assert [len(c) for c in result.chunks] == [len(c) for c in chunks]
    assert result.combine_chunks().to_pylist() == flat
    assert pa.concat_arrays(result.chunks).to_pylist() == flat
    assert pa.table({"x": result}).combine_chunks().column("x").to_pylist() == flat
    indices = pa.array(range(len(flat) - 1, -1, -1), pa.int64())
    assert result.take(indices).to_pylist() == flat[::-1]
    for chunk in result.chunks:
        chunk.validate(full=True)


# Dictionaries


def long_values(count: int) -> list[str]:
    return [f"price was about USD {i},{i % 1000:03d}.50 per unit" for i in range(count)]


def ticks_while(call) -> int:
    """How often another Python thread went round its loop while `call` ran."""
    state = {"ticks": 0, "running": True}
    started = threading.Event()

    def count():
        started.set()
        while state["running"]:
            state["ticks"] += 1

    counter = threading.Thread(target=count)
    counter.start()
    started.wait()
    try:
        call()
    finally:
        state["running"] = False
        counter.join()
    return state["ticks"]


def test_dictionary_values_are_converted_with_the_lock_released():
    values = long_values(3_000_000)
    dictionary = pa.DictionaryArray.from_arrays(pa.array(range(10), pa.int32()), pa.array(values))
    # The same cells as Python objects are read with the lock held: the counter gets no more
    # than a switch interval or two of its own while that runs.
    held = ticks_while(lambda: parse_column(values))
    released = ticks_while(lambda: parse_column(dictionary, threads=1))
    assert released > 4 * held, (released, held)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="counts /proc/self/task")
def test_dictionary_values_are_converted_on_threads():
    values = pa.array(long_values(3_000_000))
    dictionary = pa.DictionaryArray.from_arrays(pa.array([0, 2_999_999], pa.int32()), values)
    before = len(os.listdir("/proc/self/task"))
    seen = [before]
    done = threading.Event()

    def watch():
        while not done.is_set():
            seen.append(len(os.listdir("/proc/self/task")))

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        result = parse_column(dictionary, threads=4, **TUMBOL_RULES)
    finally:
        done.set()
        watcher.join()
    assert result.to_pylist() == [
        float(tumbol.parse(values[0].as_py())),
        float(tumbol.parse(values[-1].as_py())),
    ]
    # The watcher itself, and at least one thread of the conversion's besides the caller.
    assert max(seen) >= before + 2


@pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer runtime reports a request it cannot meet instead of failing it",
)
def test_a_dictionary_too_large_for_memory_raises_memory_error():
    builder = Builder()
    entries = builder.array(2**58, [])  # null values need no buffers
    indices = builder.array(1, [None, builder.buffer(b"\0")], dictionary=entries, name="indices")
    schema = builder.schema(b"c", dictionary=builder.schema(b"n", name="entries"))
    with pytest.raises(MemoryError, match="dictionary of 288230376151711744 values"):
        run(builder, schema, indices)
    assert builder.releases == {"schema": 1, "indices": 1}


# Interrupts


@pytest.fixture
def alarm():
    """Arms SIGALRM to run `handler` once, `delay` seconds from now."""
    if not hasattr(signal, "setitimer"):
        pytest.skip("needs setitimer")
    previous = signal.getsignal(signal.SIGALRM)

    def arm(handler, delay):
        signal.signal(signal.SIGALRM, lambda *_: handler())
        signal.setitimer(signal.ITIMER_REAL, delay)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


def test_signal_handlers_run_while_python_cells_are_read(alarm):
    # A handler that runs during the conversion changes the cells still to be read; one that
    # runs only after it returns changes nothing the result shows.
    cells = ["1"] * 10_000_000
    alarm(lambda: cells.__setitem__(slice(len(cells) // 2, None), ["2"] * (len(cells) // 2)), 0.02)
    result = parse_column(cells)
    assert result[0] == 1.0
    assert result[-1] == 2.0


def test_signal_handlers_may_read_the_numpy_strings_being_read(alarm):
    # The handler reads an item of the array, which takes the lock on its strings that the
    # conversion holds between its signal checks.
    if not hasattr(np, "dtypes") or not hasattr(np.dtypes, "StringDType"):
        pytest.skip("NumPy without StringDType")
    values = np.full(6_000_000, "1.5", dtype=np.dtypes.StringDType())
    seen = []
    alarm(lambda: seen.append(str(values[-1])), 0.01)
    result = parse_column(values)
    if not seen:
        pytest.skip("the conversion ended before the alarm")
    assert seen == ["1.5"]
    assert result[0] == result[-1] == 1.5


def test_signal_handlers_run_between_slices_of_an_arrow_conversion(alarm):
    count = 16_000_000
    data = bytearray(b"1" * count)
    offsets = np.arange(count + 1, dtype=np.int32)
    column = pa.Array.from_buffers(
        pa.string(), count, [None, pa.py_buffer(offsets), pa.py_buffer(data)]
    )
    alarm(lambda: data.__setitem__(slice(count // 2, None), b"2" * (count - count // 2)), 0.02)
    result = parse_column(column, threads=1)
    assert result[0].as_py() == 1.0
    assert result[count - 1].as_py() == 2.0


def test_an_interrupt_stops_an_arrow_conversion(alarm):
    column = pa.array(["12.5"] * 16_000_000)

    def interrupt():
        raise KeyboardInterrupt

    before = _native.live_columns()
    alarm(interrupt, 0.02)
    with pytest.raises(KeyboardInterrupt):
        parse_column(column, threads=2)
        signal.setitimer(signal.ITIMER_REAL, 0)
        pytest.skip("the conversion ended before the alarm")
    assert _native.live_columns() == before


# What each kind of input gives


@pytest.mark.parametrize(
    "values",
    [
        np.array(["2020-01-01"], dtype="M8[ns]"),
        np.array(["2020-01-01"], dtype="M8[D]"),
        np.array([5], dtype="m8[s]"),
    ],
    ids=lambda v: str(v.dtype),
)
def test_numpy_dates_and_durations_are_refused(values):
    with pytest.raises(TypeError, match=re.escape(f"not of dtype {values.dtype}")):
        parse_column(values)


def test_pandas_dates_and_durations_are_refused():
    pd = pytest.importorskip("pandas")
    for values in (
        pd.Series(pd.to_datetime(["2020-01-01", None])),
        pd.Series(pd.to_datetime(["2020-01-01"]).tz_localize("UTC")),
        pd.Series(pd.to_timedelta(["1 day"])),
        pd.DatetimeIndex(["2020-01-01"]),
    ):
        with pytest.raises(TypeError, match="reads columns of text or numbers, not of dtype"):
            parse_column(values)


def test_arrow_dates_are_refused_as_numpy_ones_are():
    with pytest.raises(TypeError, match="not of type timestamp"):
        parse_column(pa.array(np.array(["2020-01-01"], dtype="M8[ns]")))


@pytest.mark.parametrize(
    "typecode, values",
    [("d", [1.5, -0.0, math.inf]), ("i", [3, -7]), ("B", [255, 0]), ("q", [2**53 + 1])],
)
def test_number_buffers_are_read_as_numbers(typecode, values):
    result = parse_column(array.array(typecode, values))
    assert result.dtype == np.float64
    assert bits(result) == bits([float(v) for v in values])


def test_masked_numpy_cells_are_missing():
    values = np.ma.masked_array(["1", "2.5k", "3"], mask=[False, True, False])
    assert bits(parse_column(values)) == bits([1.0, math.nan, 3.0])
    numbers = np.ma.masked_array([[1, 2], [3, 4]], mask=[[True, False], [False, True]])
    result = parse_column(numbers)
    assert type(result) is np.ndarray and result.shape == (2, 2)
    assert bits(result.ravel()) == bits([math.nan, 2.0, 3.0, math.nan])


def test_thread_counts_beyond_any_machine():
    column = pa.array(["1", "2"])
    assert parse_column(column, threads=10**6).to_pylist() == [1.0, 2.0]
    with pytest.raises(ValueError, match=f"threads must be at most {sys.maxsize}"):
        parse_column(column, threads=2**64)


def test_a_pyarrow_scalar_is_not_a_column():
    with pytest.raises(TypeError, match="not a single pyarrow scalar"):
        parse_column(pa.scalar("12"))
