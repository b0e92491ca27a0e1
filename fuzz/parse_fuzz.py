"""Atheris target: tumbol.parse through the interpreter, checked against tests/model.py.

Run by scripts/fuzz.sh against a build of the extension instrumented for coverage and for
AddressSanitizer and UndefinedBehaviorSanitizer.
"""

import os
import sys

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

with atheris.instrument_imports():
    from model import model_parse

import tumbol  # noqa: E402 - after the model, which alone is Python to instrument


class Text(str):
    pass


def expected_of(text):
    try:
        return model_parse(text)
    except UnicodeEncodeError:
        return UnicodeEncodeError


def same(actual, expected):
    return type(actual) is type(expected) and actual == expected


def test_one_input(data):
    provider = atheris.FuzzedDataProvider(data)
    form = provider.ConsumeIntInRange(0, 3)
    text = provider.ConsumeUnicode(provider.remaining_bytes())
    expected = expected_of(text)
    try:
        if form == 0:
            actual = tumbol.parse(text)
        elif form == 1:
            actual = tumbol.parse(input=text)
        elif form == 2:
            actual = tumbol.sloppy_number.parse(Text(text))
        else:
            actual = tumbol.sloppy_number.parse(**{"input": text})
    except UnicodeEncodeError:
        actual = UnicodeEncodeError
    if not (actual is expected or same(actual, expected)):
        raise AssertionError(f"parse({text!r}) gave {actual!r}, the model {expected!r}")


def main():
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
