"""The reading rules' classes of characters (letters, combining marks, currency symbols, format
characters) against the model's, at both ends of every run of code points of one class."""

import pytest
from float_bits import bits
from rules_model import is_combining, is_currency, is_format, is_letter, model_value
from tumbol_columns import parse_column

np = pytest.importorskip("numpy")


def class_of(ch):
    return (is_letter(ch), is_combining(ch), is_currency(ch), is_format(ch))


def class_edges():
    """The first and last code point of each run of one class, up to the end of the BMP and in
    the first stretch of each supplementary plane that holds any, surrogates left out."""
    edges = []
    for start, stop in (
        (0x80, 0xD800),
        (0xE000, 0x10000),
        (0x10000, 0x1F000),
        (0x20000, 0x20100),
        (0xE0000, 0xE0200),
    ):
        previous = None
        for cp in range(start, stop):
            ch = chr(cp)
            kind = class_of(ch)
            if kind != previous:
                if cp > start:
                    edges.append(chr(cp - 1))
                edges.append(ch)
                previous = kind
        edges.append(chr(stop - 1))
    return sorted(set(edges))


EDGES = class_edges()

# Where the character stands between a sign and the number, what may stand there tells the sign:
# free (spaces, currency symbols, format characters), a few letters or marks of a code, or
# neither; before a scale suffix and after the number, letters end a word.
SHAPES = ("-{}5", "-{}xyzw5", "({}5)", "5{}-", "EUR-{}5")

OPTION_SETS = ({"sign": True}, {"sign": True, "decimal": "auto", "scale": "suffix"})


def test_the_edges_cover_every_class():
    # Letters, marks, currency symbols and format characters all meet their neighbours here.
    kinds = {class_of(ch) for ch in EDGES}
    assert len(kinds) == 5
    assert len(EDGES) > 2000


@pytest.mark.parametrize("options", OPTION_SETS)
@pytest.mark.parametrize("shape", SHAPES)
def test_class_edges_read_as_the_model(shape, options):
    texts = [shape.format(ch) for ch in EDGES]
    wanted = [model_value(text, **options) for text in texts]
    got = parse_column(texts, **options)
    wrong = [
        (text, value, want)
        for text, value, want in zip(texts, got.tolist(), wanted, strict=True)
        if bits(value) != bits(float("nan") if want is None else float(want))
    ]
    assert wrong == []
