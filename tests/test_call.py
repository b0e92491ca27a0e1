"""The parse call: argument binding, its error texts, and dispatch on the argument's type."""

import ctypes
import decimal
import fractions
import itertools
import math
import sys

import pytest
import tumbol

PARSERS = [tumbol.parse, tumbol.sloppy_number.parse]

MISSING = "parse() missing 1 required positional argument: 'input'"
MULTIPLE = "parse() got multiple values for argument 'input'"


def unexpected(name):
    return f"parse() got an unexpected keyword argument '{name}'"


# argument binding


@pytest.mark.parametrize("parse", PARSERS)
@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((), {}, MISSING),
        ((1, 2), {}, "parse() takes 1 positional arguments but 2 were given"),
        ((1, 2, 3), {"x": 1}, "parse() takes 1 positional arguments but 3 were given"),
        (("5",), {"input": "6"}, MULTIPLE),
        ((), {"x": 1}, unexpected("x")),
        ((), {"input": "5", "x": 1}, unexpected("x")),
        ((), {"x": 1, "input": "5"}, unexpected("x")),
        ((), {"Input": "5"}, unexpected("Input")),
        ((), {"input\x00": "5"}, unexpected("input\x00")),
        ((), {"\u00e9": 1}, unexpected("\u00e9")),
        ((), {"x\ud800y": 1}, unexpected("x\ufffd\ufffd\ufffdy")),
    ],
)
def test_argument_errors(parse, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        parse(*args, **kwargs)
    assert str(caught.value) == message
    assert type(caught.value) is TypeError


@pytest.mark.parametrize("parse", PARSERS)
def test_keyword_form_matches_positional(parse):
    assert parse(input="5k") == parse("5k") == 5000
    assert parse(**{"input": None}) is None


def test_keyword_name_of_str_subclass_is_compared_by_content():
    class Name(str):
        def __eq__(self, other):
            raise AssertionError("not to be called")

        __hash__ = str.__hash__

    assert tumbol.parse(**{Name("input"): "2k"}) == 2000


def test_unprintable_keyword_name_is_reported_as_unraisable():
    class Name(str):
        def __str__(self):
            raise ValueError("no text for you")

    seen = []
    import sys

    old_hook = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        with pytest.raises(TypeError) as caught:
            tumbol.parse(**{Name("nope"): 1})
    finally:
        sys.unraisablehook = old_hook
    assert str(caught.value) == unexpected("<unprintable Name object>")
    assert len(seen) == 1
    assert isinstance(seen[0].exc_value, ValueError)
    assert seen[0].object == "nope"


def test_keyword_name_shown_through_its_str():
    class Name(str):
        def __str__(self):
            return "shown"

    with pytest.raises(TypeError, match=r"argument 'shown'$"):
        tumbol.parse(**{Name("hidden"): 1})


# keyword names of str subclasses that misbehave


class RaisingEq(str):
    def __eq__(self, other):
        raise AssertionError("__eq__ called")

    __hash__ = str.__hash__


class HashOnce(str):
    """Hashable while it is put into the keyword dict, raising ever after."""

    armed = False

    def __hash__(self):
        if self.armed:
            raise AssertionError("__hash__ called")
        return str.__hash__(self)


class StrNotStr(str):
    def __str__(self):
        return 42


class StrRaises(str):
    def __str__(self):
        raise RuntimeError("no")


class StrSubclassResult(str):
    def __str__(self):
        return RaisingEq("shown")


class StrSurrogate(str):
    def __str__(self):
        return "a\udc80b"


@pytest.mark.parametrize(
    ("cls", "content", "outcome"),
    [
        # "input", whatever the class does, binds by its bytes and no method is called
        (RaisingEq, "input", 2500),
        (HashOnce, "input", 2500),
        (StrNotStr, "input", 2500),
        (StrRaises, "input", 2500),
        # any other name is shown through str(), or as unprintable when that fails
        (RaisingEq, "inp", unexpected("inp")),
        (HashOnce, "inputs", unexpected("inputs")),
        (StrNotStr, "x", unexpected("<unprintable StrNotStr object>")),
        (StrRaises, "x", unexpected("<unprintable StrRaises object>")),
        (StrSubclassResult, "x", unexpected("shown")),
        (StrSurrogate, "x", unexpected("a\ufffd\ufffd\ufffdb")),
    ],
)
def test_misbehaving_keyword_names(cls, content, outcome, monkeypatch):
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    name = cls(content)
    kwargs = {name: "2.5k"}
    name.armed = True
    if isinstance(outcome, str):
        with pytest.raises(TypeError) as caught:
            tumbol.parse(**kwargs)
        assert str(caught.value) == outcome
        unprintable = "<unprintable" in outcome
        assert len(unraisable) == unprintable
        if unprintable:
            assert unraisable[0].object is name
    else:
        assert tumbol.parse(**kwargs) == outcome
        assert unraisable == []


# argument lists of every shape


def expected_binding(nargs, names):
    """The binding rules stated plainly: the positional count first, then each keyword in
    order, then the missing argument."""
    if nargs > 1:
        return f"parse() takes 1 positional arguments but {nargs} were given"
    bound = nargs == 1
    for name in names:
        if name != "input":
            return unexpected(name)
        if bound:
            return "parse() got multiple values for argument 'input'"
        bound = True
    return None if bound else "parse() missing 1 required positional argument: 'input'"


KEYWORDS = ["input", "x", "y\u00e9"]
SHAPES = [
    (nargs, names)
    for nargs in range(5)
    for count in range(len(KEYWORDS) + 1)
    for names in itertools.permutations(KEYWORDS, count)
]


@pytest.mark.parametrize("parse", [tumbol.parse, tumbol.sloppy_number.parse])
def test_every_argument_shape(parse):
    for nargs, names in SHAPES:
        args = ["7k"] * nargs
        kwargs = dict.fromkeys(names, "7k")
        message = expected_binding(nargs, names)
        if message is None:
            assert parse(*args, **kwargs) == 7000, (nargs, names)
        else:
            with pytest.raises(TypeError) as caught:
                parse(*args, **kwargs)
            assert str(caught.value) == message, (nargs, names)


# C callers bind through the vectorcall protocol, whose keyword-name tuple nothing stops from
# naming a parameter twice.


def vectorcall(function, args, nargs, kwnames):
    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [
        ctypes.py_object,
        ctypes.POINTER(ctypes.py_object),
        ctypes.c_size_t,
        ctypes.py_object,
    ]
    return call(function, (ctypes.py_object * len(args))(*args), nargs, kwnames)


@pytest.mark.parametrize("parse", PARSERS)
@pytest.mark.parametrize(
    ("args", "nargs", "kwnames", "outcome"),
    [
        (("1", "2k"), 0, ("input", "input"), MULTIPLE),
        (("1", "2k", "3"), 0, ("input", "input", "input"), MULTIPLE),
        (("1", "2k", "3"), 1, ("input", "input"), MULTIPLE),
        (("1", "2k"), 0, ("input", "x"), unexpected("x")),
        (("2k",), 0, ("input",), 2000),
        (("2k",), 1, (), 2000),
    ],
)
def test_keyword_names_through_vectorcall(parse, args, nargs, kwnames, outcome):
    if isinstance(outcome, str):
        with pytest.raises(TypeError) as caught:
            vectorcall(parse, args, nargs, kwnames)
        assert str(caught.value) == outcome
    else:
        assert vectorcall(parse, args, nargs, kwnames) == outcome


# dispatch on the argument's type


class MyFloat(float):
    pass


class MyInt(int):
    pass


@pytest.mark.parametrize(
    "number",
    [True, False, 0, -5, 10**100, 2.5, -0.0, math.inf, -math.inf, math.nan, MyFloat(1.5), MyInt(7)],
    ids=repr,
)
@pytest.mark.parametrize("parse", PARSERS)
def test_numbers_come_back_unchanged(parse, number):
    assert parse(number) is number


@pytest.mark.parametrize(
    "thing",
    [
        None,
        b"123",
        bytearray(b"5"),
        [1],
        ("5",),
        {"5": 5},
        1j,
        decimal.Decimal("5"),
        fractions.Fraction(1, 2),
        object(),
        memoryview(b"5"),
    ],
    # Names without an address, the same in every process (pytest-xdist's workers compare).
    ids=lambda thing: type(thing).__name__ if type(thing) in (object, memoryview) else repr(thing),
)
@pytest.mark.parametrize("parse", PARSERS)
def test_other_objects_give_none(parse, thing):
    assert parse(thing) is None


def test_no_method_of_an_unsupported_object_is_called():
    class Loud:
        def __getattribute__(self, name):
            raise AssertionError(name)

        def __str__(self):
            raise AssertionError("__str__")

        def __float__(self):
            raise AssertionError("__float__")

        def __index__(self):
            raise AssertionError("__index__")

    assert tumbol.parse(Loud()) is None


@pytest.mark.parametrize("parse", PARSERS)
def test_text_results(parse):
    assert parse("0.5") == 0.5 and type(parse("0.5")) is float
    assert parse("2.0") == 2 and type(parse("2.0")) is int
    assert parse("") is None
    with pytest.raises(UnicodeEncodeError):
        parse("\udfff")


def test_result_types_are_exact():
    assert type(tumbol.parse("1e400".replace("e400", "0" * 400))) is float
    assert type(tumbol.parse("99999999999999999999999")) is int
