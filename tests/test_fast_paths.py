"""The quick paths against the model: texts of each str width, and long texts whose letters,
digits and points sit near the edges of the blocks that the scans read at a time."""

import sys

import pytest
import tumbol
from conftest import same
from hypothesis import given, settings
from hypothesis import strategies as st
from model import model_parse


def outcome(parse, text):
    try:
        return "value", parse(text)
    except UnicodeEncodeError:
        return "raises", None


def agree(text):
    got, expected = outcome(tumbol.parse, text), outcome(model_parse, text)
    assert got[0] == expected[0], (text, got, expected)
    assert same(got[1], expected[1]), (text, got, expected)


# One character of each width: the widest character of a str decides how it is stored
# (1, 2 or 4 bytes a character); U+00FF and U+FFFF sit at the top of their widths, and
# U+8000 and above pack to a byte of 0 on the way to the short-text path.
WIDE = ["", "\u00e9", "\u00ff", "\u20ac", "\u8000", "\uffff", "\U0001f600", "\U0010ffff"]
PIECES = st.sampled_from(
    list("0123456789") * 3
    + list(".,") * 2
    + list("kKmMbB $-x\x00")
    + ["\u00a0", "\u00e9", "\u20ac", "\uff11", "\u0663", "\u2009", "\U0001f600", "\u8030"]
)


@settings(max_examples=1500)
@given(
    st.lists(PIECES, max_size=90),
    st.sampled_from(WIDE),
    st.integers(min_value=0, max_value=90),
)
def test_each_width_matches_model(pieces, wide, at):
    pieces.insert(min(at, len(pieces)), wide)
    agree("".join(pieces))


@settings(max_examples=500)
@given(
    st.lists(PIECES, max_size=90),
    st.sampled_from(["\ud800", "\udbff", "\udc00", "\udfff"]),
    st.sampled_from(["", "\u20ac", "\U0001f600"]),
    st.integers(min_value=0, max_value=90),
)
def test_surrogates_raise_at_any_length_and_width(pieces, surrogate, wide, at):
    pieces.insert(min(at, len(pieces)), surrogate)
    pieces.insert(0, wide)
    agree("".join(pieces))


# Lengths around the sizes the scans switch at (16 and 64 bytes) and the blocks they read
# (16, 32, 64 and 128 bytes), each a little short and a little over.
EDGES = sorted({n + d for n in (16, 32, 64, 128, 256, 512) for d in (-2, -1, 0, 1, 2)})
FILLER_CHARS = "aeiou xyz,-_$"  # no digit, no point, no scale letter


@st.composite
def long_texts(draw):
    length = draw(st.sampled_from(EDGES))
    width = draw(st.sampled_from(["", "\u00e9", "\u20ac", "\U0001f600"]))
    chars = list(draw(st.text(st.sampled_from(FILLER_CHARS), min_size=length, max_size=length)))
    near_edges = st.one_of(st.sampled_from(EDGES), st.integers(0, length))
    for letter in draw(st.lists(st.sampled_from("kKmMbB"), max_size=3)):
        chars.insert(min(draw(near_edges), len(chars)), letter)
    number = draw(st.sampled_from(["7", "12.5", ".5", "1,234", "1.2.3", "0.0001", "9" * 25]))
    chars.insert(min(draw(near_edges), len(chars)), number)
    if width:
        chars.insert(min(draw(near_edges), len(chars)), width)
    return "".join(chars)


@settings(max_examples=1500)
@given(long_texts())
def test_long_texts_match_model(text):
    agree(text)


@pytest.mark.parametrize("wide", ["\u00e9", "\u20ac", "\U0001f600"], ids=["latin1", "ucs2", "ucs4"])
@pytest.mark.parametrize("length", [1, 20, 5000])
def test_parse_caches_no_utf8_copy(wide, length):
    text = wide + "12.5k" + "x" * length
    before = sys.getsizeof(text)
    agree(text)
    assert sys.getsizeof(text) == before
