"""Robustness: allocation failure, the internal-failure path, leaks, threads and bad input.

Allocation failures come from ``_testcapi.set_nomemory(start, stop)``, which makes the
interpreter's allocations number ``start + 1`` to ``stop`` (all later ones when ``stop`` is 0)
fail, counted from the call. The import is tested in fresh processes because the module keeps
the first module it builds for the life of the process.
"""

import concurrent.futures
import gc
import json
import os
import re
import subprocess
import sys
import textwrap
import threading
import tracemalloc
from functools import partial

import pytest
import tumbol
from conftest import OWN_REFUSAL, SUBINTERPRETER_IMPORT, same
from model import model_parse

testcapi = pytest.importorskip("_testcapi")

MODULE_DIR = os.path.dirname(tumbol.__file__)
API_FAILED = "Python API call failed"
HINT = "note: tumbol.InternalError derives from BaseException"
REPORT_HEADER = re.compile(
    r"^tumbol: internal failure in thread (\d+) at (.+):(\d+) in (.+)$", re.M
)


def run_python(script, *args, timeout=120):
    """Runs `script` in a fresh interpreter that imports this same build of tumbol."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [MODULE_DIR, env.get("PYTHONPATH")]))
    env["PYTHONHASHSEED"] = "0"  # the same allocations in the same order in every child
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )


# allocation failure during the import

IMPORT_AT_POSITION = """
    import ctypes, importlib.util, json, sys, _testcapi
    position, every_later = int(sys.argv[1]), sys.argv[2] == "every later one"
    # With every allocation failing from some point on, the import system's own Python code
    # can retry for ever, and CPython 3.13's import system crashes in its own clean-up when
    # one of its allocations fails (with any extension module): then the initialisation
    # function is called directly.
    direct = every_later or sys.version_info >= (3, 13)
    if direct:
        init = ctypes.PyDLL(importlib.util.find_spec("tumbol").origin).PyInit_tumbol
        init.restype, init.argtypes = ctypes.py_object, []


    def attempt():
        # Short, so that the offsets its handlers unwind to are cached small ints: from 3.13
        # on, unwinding retries a failed allocation of that number for ever.
        built = failure = None
        reached = False
        _testcapi.set_nomemory(position, 0 if every_later else position + 1)
        try:
            if direct:
                built = init()
            else:
                import tumbol as built
            try:
                # Allocate until the failing position is reached, to learn whether the
                # import got that far.
                for _ in range(1_000_000):
                    bytearray(64)
            except MemoryError:
                reached = True
        except BaseException as error:
            failure = error
        finally:
            _testcapi.remove_mem_hooks()
        return built, failure, reached


    built, failure, reached = attempt()
    outcome = {}
    if failure is None:
        outcome["kind"] = "imported before the failing allocation" if reached else "imported"
    elif isinstance(failure, MemoryError):
        outcome["kind"] = "MemoryError"
    else:
        outcome["kind"] = type(failure).__name__
        outcome["base"] = [cls.__name__ for cls in type(failure).__mro__]
        outcome["args"] = list(failure.args)
    # A failed import left nothing behind, so this one builds the module afresh.
    import tumbol
    outcome["same_as_built"] = outcome["kind"].startswith("imported") and built is tumbol
    outcome["all"] = [tumbol.__all__, tumbol.sloppy_number.__all__]
    outcome["results"] = [tumbol.parse("2.5k"), tumbol.sloppy_number.parse("$1,234.50")]
    outcome["distinct"] = tumbol.parse is not tumbol.sloppy_number.parse
    print(json.dumps(outcome))
"""

# Where the module turns a failed creation into an internal failure rather than passing the
# interpreter's MemoryError on: the interned names, the empty __all__ list, the
# "sloppy_number" name string and the append to __all__.
INTERNAL_FAILURE_SITES = re.compile(r"\b(interned|export_attribute|build_module)\(")


def import_at(position, failing):
    result = run_python(IMPORT_AT_POSITION, position, failing)
    assert result.returncode == 0, (position, result.stdout, result.stderr[-3000:])
    return json.loads(result.stdout), result.stderr


@pytest.mark.parametrize("failing", ["that one alone", "every later one"])
def test_import_survives_each_allocation_failing(failing):
    outcomes = {}
    workers = min(8, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        batch_start = 0
        while not any(o["kind"].endswith("failing allocation") for o, _ in outcomes.values()):
            assert batch_start < 3000, "the import never finished before the failing allocation"
            positions = range(batch_start, batch_start + 4 * workers)
            tried = pool.map(partial(import_at, failing=failing), positions)
            outcomes.update(zip(positions, tried, strict=True))
            batch_start = positions.stop

    kinds = {}
    for position, (outcome, stderr) in sorted(outcomes.items()):
        kind = outcome["kind"]
        kinds.setdefault(kind, []).append(position)
        # Whatever failed, the next import builds a complete, working module.
        assert outcome["all"] == [["parse", "sloppy_number"], ["parse"]], position
        assert outcome["results"] == [2500, 1234.5], position
        assert outcome["distinct"], position
        if kind.startswith("imported"):
            assert outcome["same_as_built"], position
        elif kind == "InternalError":
            assert outcome["base"][-2:] == ["BaseException", "object"], position
            assert "Exception" not in outcome["base"], position
            assert outcome["args"] == [API_FAILED] or outcome["args"][0].startswith(
                "could not append __name__ to __all__"
            ), (position, outcome)
            headers = REPORT_HEADER.findall(stderr)
            assert len(headers) == 1, (position, stderr)
            assert INTERNAL_FAILURE_SITES.search(headers[0][3]), (position, headers)
        elif kind == "RuntimeError":
            # The import system's own module lock could not be made, before tumbol ran.
            assert outcome["args"] == ["can't allocate lock"], (position, outcome)
        else:
            assert kind == "MemoryError", (position, outcome, stderr[-2000:])
            # An internal failure may have been reported and its exception not made.
            headers = REPORT_HEADER.findall(stderr)
            assert not headers or failing == "every later one", (position, stderr)
            assert all(INTERNAL_FAILURE_SITES.search(h[3]) for h in headers), headers
    # The positions reached both kinds of failure, so the loop above checked both. With every
    # later allocation failing, the internal-failure exception cannot be made either.
    assert kinds.get("MemoryError"), kinds
    assert kinds.get("InternalError") or failing == "every later one", kinds
    print(
        f"import, {failing} failing: {len(outcomes)} allocation positions tried: "
        + ", ".join(f"{k} x{len(v)}" for k, v in kinds.items())
    )


# allocation failure during a call


def _no_free_floats():
    """Floats held so that the interpreter's float free list is empty and the next float
    made comes from the allocator."""
    return [i + 0.5 for i in range(1000)]  # no float temporaries go back to the list


CALL_TEXTS = [
    "123456789012",  # an int beyond the small-int cache
    "$1,234.56",  # a float
    "10000000000000000000000",  # a whole value of 2^63 or more
    "x" * 1000 + "1" * 500 + ".25 USD",  # a long run
    "\u20ac " + "7" * 40 + ".5",  # 2 bytes a character: narrowed into a buffer on the stack
    "\u20ac" + "x" * 80 + "7.5",  # and one long enough for the survey kernels
    "9" * 400,  # +inf
]


def _fail_allocations(start, stop, call):
    """Calls `call` (a C-level callable, so that no Python frame of its own needs making
    while allocations fail) with allocations `start + 1` to `stop` failing."""
    sys._getframe()  # this frame's object exists, so unwinding through it allocates none
    result = error = None
    testcapi.set_nomemory(start, stop)
    try:
        result = call()
    except BaseException as caught:  # noqa: B036 - InternalError derives from BaseException
        error = caught
    finally:
        testcapi.remove_mem_hooks()
    if error is None:
        return ("value", result)
    if isinstance(error, MemoryError):
        return ("MemoryError",)
    return (type(error).__name__, error.args, isinstance(error, Exception))


@pytest.mark.parametrize("text", CALL_TEXTS, ids=lambda t: repr(t[:20]))
@pytest.mark.parametrize("mode", ["one allocation fails", "all allocations from there fail"])
@pytest.mark.parametrize("keyword", [False, True], ids=["positional", "keyword"])
def test_call_survives_allocation_failure(text, mode, keyword, capfd):
    expected = model_parse(text)
    assert expected is not None
    seen = set()
    for position in range(40):
        fresh = "".join(list(text))  # a new object, with no hash or other cache on it yet
        floats = None
        floats = _no_free_floats()  # noqa: F841 - held for the call below
        stop = position + 1 if mode == "one allocation fails" else 0
        call = partial(tumbol.parse, input=fresh) if keyword else partial(tumbol.parse, fresh)
        outcome = _fail_allocations(position, stop, call)
        seen.add(outcome[0])
        # Only the making of the result object, in the call's own source file, turns a
        # failure into an internal one.
        reports = [r[1] for r in REPORT_HEADER.findall(capfd.readouterr().err)]
        assert len(reports) <= 1 and all(r.endswith("parse_call.cpp") for r in reports), reports
        if outcome[0] == "value":
            assert same(outcome[1], expected), (position, outcome)
            assert not reports
        elif outcome[0] == "InternalError":
            assert outcome[1:] == ((API_FAILED,), False), (position, outcome)
            assert reports
        else:
            assert outcome == ("MemoryError",), (position, outcome)
            # With later allocations failing too, the exception carrying an internal failure
            # may itself not be made, and the interpreter's MemoryError stands.
            assert not reports or mode != "one allocation fails", (position, reports)
        # Once allocations succeed again, the call works as ever.
        assert same(tumbol.parse(fresh), expected)
    # The first positions failed the call, and the last ones lay beyond it.
    assert seen - {"value"}, seen
    assert outcome[0] == "value"


ERROR_CALLS = [
    ((), {}, "parse() missing 1 required positional argument: 'input'"),
    ((1, 2), {}, "parse() takes 1 positional arguments but 2 were given"),
    (("5",), {"input": "6"}, "parse() got multiple values for argument 'input'"),
    ((), {"nope": 1}, "parse() got an unexpected keyword argument 'nope'"),
    ((), {"n\u00f6pe": 1}, "parse() got an unexpected keyword argument 'n\u00f6pe'"),
    ((), {"x\ud800": 1}, "parse() got an unexpected keyword argument 'x\ufffd\ufffd\ufffd'"),
]


@pytest.mark.parametrize(("args", "kwargs", "message"), ERROR_CALLS)
def test_argument_errors_survive_allocation_failure(args, kwargs, message):
    seen = set()
    for position in range(40):
        outcome = _fail_allocations(position, position + 1, partial(tumbol.parse, *args, **kwargs))
        seen.add(outcome[0])
        assert outcome in [("MemoryError",), ("TypeError", (message,), True)], (position, outcome)
    assert seen == {"MemoryError", "TypeError"}


# the internal-failure path itself

PROVOKE = """
    import _testcapi, io, json, sys, threading
    import tumbol

    def provoke(text="123456789012"):
        _testcapi.set_nomemory(0, 1)
        try:
            tumbol.parse(text)
        except BaseException as error:
            return error
        finally:
            _testcapi.remove_mem_hooks()
        raise AssertionError("the call did not fail")
"""


def test_internal_failure_is_a_base_exception_reported_on_fd_2():
    script = (
        PROVOKE
        + """
    sys.stderr = io.StringIO()  # the interpreter's stderr; the report goes past it to fd 2
    first = provoke()
    sys.__stdout__.flush()
    print("-- between --", file=sys.__stderr__, flush=True)
    second = provoke("10000000000000000000000")
    kind = type(first)
    print(json.dumps({
        "name": kind.__module__ + "." + kind.__qualname__,
        "mro": [c.__name__ for c in kind.__mro__],
        "args": [first.args, second.args],
        "same_type": type(second) is kind,
        "caught_as_exception": isinstance(first, Exception),
        "python_stderr": sys.stderr.getvalue(),
        "thread": threading.get_ident(),
    }))
    """
    )
    result = run_python(script)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["name"] == "tumbol.InternalError"
    assert report["mro"] == ["InternalError", "BaseException", "object"]
    assert not report["caught_as_exception"] and report["same_type"]
    assert report["args"] == [[API_FAILED], [API_FAILED]]
    # The interpreter's error report went to sys.stderr, ours to the process's fd 2.
    assert report["python_stderr"].count("MemoryError") == 2
    assert "tumbol: internal failure" not in report["python_stderr"]
    first, second = result.stderr.split("-- between --\n")
    for part in (first, second):
        headers = REPORT_HEADER.findall(part)
        assert len(headers) == 1, part
        assert headers[0][0] == str(report["thread"])
        assert "parse_call.cpp" in headers[0][1]
        assert part.startswith("\ntumbol: internal failure")
        assert part.splitlines()[2] == API_FAILED
    # The hint comes with the first failure of the process only.
    assert first.count(HINT) == 1 and HINT not in second


def test_internal_failure_raised_by_a_keyword_name_str():
    script = (
        PROVOKE
        + """
    sys.stderr = io.StringIO()
    InternalError = type(provoke())
    print("-- provoked --", file=sys.__stderr__, flush=True)
    sys.stderr = io.StringIO()

    RAISED = InternalError("raised from __str__")

    class Name(str):
        def __str__(self):
            raise RAISED

    class Unprintable(InternalError):
        def __str__(self):
            raise ValueError("no text")

    class BadName(str):
        def __str__(self):
            raise Unprintable("hidden")

    outcomes = []
    for name in (Name("zz"), BadName("yy")):
        try:
            tumbol.parse(**{name: 1})
        except BaseException as error:
            outcomes.append([type(error) is InternalError, error is not RAISED, list(error.args)])
        print("-- call --", file=sys.__stderr__, flush=True)
    print(json.dumps({"outcomes": outcomes, "python_stderr": sys.stderr.getvalue()}))
    """
    )
    result = run_python(script)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["outcomes"] == [
        [True, True, ["raised from __str__"]],
        [True, True, ["Unwrapped panic from Python code"]],
    ]
    _, calls = result.stderr.split("-- provoked --\n")
    named, unprintable, _ = calls.split("-- call --\n")
    fixed_lines = (
        "\ntumbol: an internal failure was raised from Python code inside a call\n"
        "tumbol: its traceback follows; it continues as a new internal failure\n"
    )
    for part, text in [(named, "raised from __str__"), (unprintable, "Unwrapped panic")]:
        assert part.startswith(fixed_lines), part
        headers = REPORT_HEADER.findall(part)
        assert len(headers) == 1, part
        assert part.splitlines()[-1].startswith(text), part
        assert HINT not in part  # the process had its first failure before
    # The raised errors themselves were printed by the interpreter, on sys.stderr.
    python_stderr = report["python_stderr"]
    assert "InternalError: raised from __str__" in python_stderr
    assert "Unprintable" in python_stderr


# leaks: reference counts and memory stay flat over many calls on every path


class Name(str):
    """A keyword name that is a str subclass."""


class Unprintable(str):
    def __str__(self):
        raise ValueError("no text")


def _quiet_unraisable(_report):
    pass


LONG_TEXT = "price: " + "1," * 5000 + "234.5 USD and 12k more"
# (positional arguments, keyword arguments) for every path through the call
LEAK_CALLS = {
    "int": (("123456789012",), {}),
    "float": (("$1,234.56",), {}),
    "big int": (("10000000000000000000000",), {}),
    "long text": ((LONG_TEXT,), {}),
    "no number": (("n/a",), {}),
    "rejected run": (("1.2.3",), {}),
    "int passes through": ((10**30,), {}),
    "float passes through": ((2.5,), {}),
    "other type": ((b"12",), {}),
    "keyword": ((), {"input": "2.5k"}),
    "str subclass keyword": ((), {Name("input"): "7"}),
    "missing": ((), {}),
    "too many": (("1", "2"), {}),
    "multiple values": (("1",), {"input": "2"}),
    "unexpected": ((), {"nope": "1"}),
    "unexpected str subclass": ((), {Name("nope"): "1"}),
    "unprintable name": ((), {Unprintable("nope"): "1"}),
    "surrogate name": ((), {"x\ud800": "1"}),
    "lone surrogate": (("12\ud800",), {}),
}


# A longer soak: TUMBOL_SOAK_CALLS=100000 python -m pytest tests/test_robustness.py -k memory
SOAK_CALLS = int(os.environ.get("TUMBOL_SOAK_CALLS", "3000"))


def _call_quietly(args, kwargs):
    try:
        return tumbol.parse(*args, **kwargs)
    except (TypeError, UnicodeEncodeError):
        return None


@pytest.mark.parametrize(("args", "kwargs"), LEAK_CALLS.values(), ids=LEAK_CALLS.keys())
def test_reference_counts_unchanged(args, kwargs, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", _quiet_unraisable)
    watched = [*args, *kwargs, *kwargs.values()]
    _call_quietly(args, kwargs)  # first use may intern or cache something, never a reference
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(2000):
        _call_quietly(args, kwargs)
    assert [sys.getrefcount(o) for o in watched] == before


def _traced_growth(call):
    """Bytes still traced after SOAK_CALLS calls of `call(i)`, past a warm-up."""
    tracemalloc.start()
    try:
        for i in range(200):
            call(i)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        for i in range(SOAK_CALLS):
            call(i)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize(("args", "kwargs"), LEAK_CALLS.values(), ids=LEAK_CALLS.keys())
def test_memory_flat(args, kwargs, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", _quiet_unraisable)
    grown = _traced_growth(lambda _: _call_quietly(args, kwargs))
    # One object kept per call would be 16 bytes or more per call.
    assert grown < 4 * SOAK_CALLS, grown


def test_memory_flat_on_fresh_non_ascii_texts():
    # A new non-ASCII text each call: nothing of it may outlive the text.
    grown = _traced_growth(lambda i: tumbol.parse(f"\u20ac {i},{i}.5k"))
    assert grown < 4 * SOAK_CALLS, grown


# threads


def test_many_threads_get_right_answers():
    texts = [f"{i},{i % 1000:03d}.{i % 7}{'kmb '[i % 4]}" for i in range(500)]
    texts += [LONG_TEXT, "9" * 400, "10000000000000000000000", "n/a", ""]
    expected = [model_parse(t) for t in texts]
    threads = 16
    barrier = threading.Barrier(threads)
    wrong = []

    def work(offset):
        barrier.wait()
        for round_ in range(20):
            for i in range(len(texts)):
                j = (i + offset + round_) % len(texts)
                parse = tumbol.parse if j % 2 else tumbol.sloppy_number.parse
                got = parse(texts[j])
                if not same(got, expected[j]):
                    wrong.append((texts[j], got, expected[j]))

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter will
    try:
        pool = [threading.Thread(target=work, args=(k * 37,)) for k in range(threads)]
        for thread in pool:
            thread.start()
        for thread in pool:
            thread.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert wrong == []


# isolation: a failed first build still leaves the first interpreter the owner


def test_owner_kept_after_a_failed_first_build():
    script = SUBINTERPRETER_IMPORT + textwrap.dedent("""
        import ctypes, importlib.util, json, sys, _testcapi
        # As in IMPORT_AT_POSITION: CPython 3.13's import system cannot survive a failed
        # allocation of its own, so there the initialisation function is called directly.
        if sys.version_info >= (3, 13):
            init = ctypes.PyDLL(importlib.util.find_spec("tumbol").origin).PyInit_tumbol
            init.restype, init.argtypes = ctypes.py_object, []
        else:
            init = lambda: __import__("tumbol")
        # Fail allocations in turn until the module itself reports an internal failure,
        # which it can only do once it has claimed this interpreter.
        for position in range(100_000):
            _testcapi.set_nomemory(position, position + 1)
            try:
                init()
            except MemoryError:
                pass
            except BaseException as error:
                if type(error).__name__ == "InternalError":
                    break
            finally:
                _testcapi.remove_mem_hooks()
            sys.modules.pop("tumbol", None)
        refused = import_in_subinterpreter(legacy=True)
        import tumbol
        print(json.dumps({"refused": refused, "parse": tumbol.parse("3 Mb")}))
    """)
    result = run_python(script)
    assert result.returncode == 0, result.stderr[-3000:]
    report = json.loads(result.stdout)
    assert report["refused"] == OWN_REFUSAL
    assert report["parse"] == 3000000
