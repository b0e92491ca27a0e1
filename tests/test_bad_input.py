"""Bad input at scale: huge texts, every code point, every surrogate."""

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
