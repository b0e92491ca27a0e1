"""Bad input at scale: huge texts, every code point, misbehaving keyword names, every shape of
argument list."""

import itertools
import sys

import pytest
import tumbol
from conftest import same
from model import model_parse

INF = float("inf")
N = 20_000_000  # characters in each large text


# large texts: the specified result at any length


@pytest.mark.parametrize(
    ("make", "expected"),
    [
        pytest.param(lambda: "9" * N, INF, id="digits"),
        pytest.param(lambda: "1," * N, INF, id="digits and commas"),
        pytest.param(lambda: "," * N, None, id="commas"),
        pytest.param(lambda: "." * N, None, id="points"),
        pytest.param(lambda: "5" + "." * N, None, id="digit then points"),
        pytest.param(lambda: "." + "0" * N + "1", 0, id="tiny fraction"),
        pytest.param(lambda: "0" * N + "7", 7, id="leading zeros"),
        pytest.param(lambda: "0" * N + ".25", 0.25, id="leading zeros then fraction"),
        # far from any tie, so the double nearest to 4/3
        pytest.param(lambda: "1." + "3" * N, 1 + 1 / 3, id="long fraction"),
        pytest.param(lambda: "k" * N + "5", 5000, id="scale letters before"),
        pytest.param(lambda: "5" + " " * N + "b", 5000000000, id="blanks before the letter"),
        pytest.param(lambda: "\u00e9" * N + "5", 5, id="two-byte characters"),
        pytest.param(lambda: "\U0001f600" * (N // 4) + "1,5M", 15000000, id="four-byte characters"),
        pytest.param(lambda: "-" * N + "12\x00" + "9" * N, 12, id="signs and a NUL"),
    ],
)
def test_large_text(make, expected):
    text = make()
    assert same(tumbol.parse(text), expected)


def test_text_of_two_hundred_megabytes():
    text = "," * 200_000_000 + "12.5 kg"
    assert same(tumbol.parse(text), 12500)
    del text


# every code point, before and inside a number

SPECIAL = "0123456789.,kKmMbB"


def test_every_code_point():
    wrong = []
    for code in range(sys.maxunicode + 1):
        if 0xD800 <= code <= 0xDFFF:
            continue
        c = chr(code)
        for text in (c + "7", "7" + c + "1"):
            # Any other code point is skipped before the run and ends it after "7".
            expected = model_parse(text) if c in SPECIAL else 7
            got = tumbol.parse(text)
            if not same(got, expected):
                wrong.append((text, got, expected))
    assert wrong == []


def test_every_lone_surrogate_raises():
    for code in range(0xD800, 0xE000):
        with pytest.raises(UnicodeEncodeError):
            tumbol.parse("5" + chr(code))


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


def unexpected(name):
    return f"parse() got an unexpected keyword argument '{name}'"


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
