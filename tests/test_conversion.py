"""What parse makes of text: the first run of digits and points, scaled by k, m or b."""

import decimal
import math
import sys

import pytest
import tumbol
from conftest import same
from hypothesis import example, given, settings
from hypothesis import strategies as st
from model import model_parse

INF = float("inf")
with decimal.localcontext() as _ctx:
    _ctx.prec = 1000
    HALF_SMALLEST = format(decimal.Decimal(5e-324) / 2, "f")  # exact, 1074 decimals

CASES = [
    # nothing to convert
    ("", None),
    ("abc", None),
    (".", None),
    (",,,", None),
    ("approx. 5", None),
    ("e.g. 5", None),
    ("a.b5", None),
    ("1.2.3", None),
    ("..5", None),
    (".5.", None),
    ("\uff11\uff12", None),  # full-width digits are not digits here
    ("\u0661\u0662", None),  # nor are Arabic-Indic ones
    # separators: commas are dropped wherever they stand
    ("1,234", 1234),
    ("1,5", 15),
    (",1,,2,", 12),
    ("$1,234.50", 1234.5),
    ("12,345,678.9 USD", 12345678.9),
    ("USD 12.50", 12.5),
    ("\u20ac12,50", 1250),
    # the run: what starts it, what ends it
    ("-42", 42),
    ("+7", 7),
    ("1e5", 1),
    ("1 000", 1),
    ("12\x0034", 12),
    ("\x00\x007", 7),
    ("5.", 5),
    (".5", 0.5),
    ("2.0", 2),
    ("0", 0),
    ("000.000", 0),
    ("007", 7),
    ("0.5", 0.5),
    ("caf\u00e9 3.25 \U0001f600", 3.25),
    # scale letters, anywhere in the text, k before m before b
    ("2.5k", 2500),
    ("1.5M", 1500000),
    ("7b", 7000000000),
    ("1.2B", 1200000000),
    ("0.1k", 100),
    ("0.3k", 300),
    ("1.23456k", 1234.5600000000002),
    ("5 kg", 5000),
    ("Mike has 3", 3000),
    ("10 bucks", 10000),
    ("3 Mb", 3000000),
    ("12abc34", 12000000000),
    ("Revenue: $1.25M", 1250000),
    ("k", None),
    ("0.0001k", 0.1),
    # limits of binary64 and of int64
    ("9223372036854774784", 9223372036854774784),
    ("9223372036854775807", 9223372036854775808),
    ("10000000000000000000000", 10**22),
    ("9007199254740993", 9007199254740992),  # ties to even
    ("1" + "0" * 400, INF),
    ("1" + "0" * 400 + "k", INF),
    ("1" + "0" * 308, int(1e308)),  # the exact value of the nearest double
    ("17976931348623159" + "0" * 292, INF),  # rounds up past the largest finite value
    ("0." + "0" * 323 + "25", 5e-324),
    (HALF_SMALLEST, 0),  # a tie, to the even neighbour zero
    (HALF_SMALLEST[:-1], 0),  # just below it
    (HALF_SMALLEST + "1", 5e-324),  # just above it
    ("0." + "0" * 500 + "1", 0),
    ("0." + "0" * 500 + "1k", 0),
]

# Each bound of the conversion, a row on either side, so that moving it by one changes a
# result. The one-pass read takes runs of up to 19 digits (20 would wrap 64 bits); it divides
# exactly only while the digits are at most 2^53 and the power of ten is in binary64's table,
# whose last exact entry is 1e22.
MAX_FLOAT = sys.float_info.max
BOUNDS = [
    ("9999999999999999999", 10**19),
    ("99999999999999999999", 10**20),
    ("18446744073709551616", 2**64),
    ("90071992547409.92", 90071992547409.92),  # digits exactly 2^53
    ("90071992547409.93", 90071992547409.94),  # 2^53 + 1, which binary64 cannot hold
    ("0.9007199254740993", 0.9007199254740993),
    ("0." + "0" * 21 + "1", 1e-22),
    ("0." + "0" * 22 + "1", 1e-23),
    ("0." + "0" * 21 + "3", 3e-22),
    ("0." + "0" * 22 + "3", 3e-23),
    ("1" + "0" * 18 + ".5", 10**18),  # 20 digits with a point
    # The gathered run keeps 800 significant digits and a 1 for any non-zero digit cut after
    # them: the tie 2^53 + 1 goes to the even 2^53 unless a digit beyond it says otherwise.
    ("9007199254740993", 2**53),
    ("9007199254740993." + "0" * 783 + "1", 2**53 + 2),  # the 1 is the 800th digit
    ("9007199254740993." + "0" * 784 + "1", 2**53 + 2),  # the 801st: cut, and stood for
    ("9007199254740993." + "0" * 2000 + "1", 2**53 + 2),
    ("9007199254740993." + "0" * 2000, 2**53),
    # A whole part of 309 digits may still be finite; 310 never are.
    ("17976931348623157" + "0" * 292, int(MAX_FLOAT)),
    ("00000" + "17976931348623157" + "0" * 292, int(MAX_FLOAT)),
    ("17976931348623157" + "0" * 292 + ".999", int(MAX_FLOAT)),
    ("1" + "0" * 309, INF),
    ("17976931348623157" + "0" * 292 + "k", INF),
]


@pytest.mark.parametrize(("text", "expected"), BOUNDS, ids=[repr(c[0][:24]) for c in BOUNDS])
def test_bounds(text, expected, assert_same):
    assert_same(tumbol.parse(text), expected)
    assert_same(model_parse(text), expected)


@pytest.mark.parametrize(("text", "expected"), CASES, ids=[repr(c[0][:24]) for c in CASES])
def test_table(text, expected, assert_same):
    assert_same(tumbol.parse(text), expected)
    assert_same(model_parse(text), expected)  # the model agrees, so it can be trusted below


def _exact(value) -> str:
    """The exact decimal expansion of a binary64 value or of a Decimal, without exponent."""
    with decimal.localcontext() as ctx:
        ctx.prec = 2000
        return format(decimal.Decimal(value) + 0, "f")


def _midpoint(low: float) -> str:
    high = math.nextafter(low, INF)
    with decimal.localcontext() as ctx:
        ctx.prec = 2000
        upper = decimal.Decimal(2) ** 1024 if math.isinf(high) else decimal.Decimal(high)
        return _exact((decimal.Decimal(low) + upper) / 2)


def _as_result(value: float):
    return int(value) if math.isfinite(value) and value == int(value) else value


LARGEST = sys.float_info.max
SMALLEST = 5e-324
SMALLEST_NORMAL = sys.float_info.min
LARGEST_SUBNORMAL = math.nextafter(SMALLEST_NORMAL, 0)
ONE_UP = math.nextafter(1.0, 2)
# Text that lies a hair above a tie only past the 800th significant digit.
BEYOND_800 = "0" * 800 + "1"

# Long runs at both ends of the binary64 range, where the rounding is decided by exact
# comparisons with the midpoints between neighbouring values.
RANGE_ENDS = [
    # the overflow boundary: the midpoint between the largest value and 2^1024 rounds to
    # infinity (the even side), anything below it to the largest value
    (_exact(LARGEST), LARGEST),
    ("17976931348623157" + "0" * 292, LARGEST),
    ("1797693134862315708" + "0" * 290 + ".5", LARGEST),
    (_midpoint(LARGEST), INF),
    (str(int(_midpoint(LARGEST)) - 1) + "." + "9" * 300, LARGEST),
    (str(int(_midpoint(LARGEST)) - 1) + ".9" + BEYOND_800, LARGEST),
    (_midpoint(LARGEST) + "." + BEYOND_800, INF),
    # a tie, to the even value below the largest
    (_midpoint(math.nextafter(LARGEST, 0)), math.nextafter(LARGEST, 0)),
    ("9" * 309, INF),
    ("9" * 308 + "." + "9" * 500, 1e308),
    # subnormals and the underflow boundary
    (_exact(SMALLEST), SMALLEST),
    (_exact(3 * SMALLEST), 3 * SMALLEST),
    (_midpoint(SMALLEST), 2 * SMALLEST),  # 1.5 units: a tie, to the even 2
    (_midpoint(2 * SMALLEST), 2 * SMALLEST),  # 2.5 units: a tie, to the even 2
    (_midpoint(2 * SMALLEST) + BEYOND_800, 3 * SMALLEST),
    (_midpoint(0.0) + BEYOND_800, SMALLEST),  # half the smallest, then a trailing 1
    (_exact(LARGEST_SUBNORMAL), LARGEST_SUBNORMAL),
    (_exact(SMALLEST_NORMAL), SMALLEST_NORMAL),
    (_midpoint(LARGEST_SUBNORMAL), SMALLEST_NORMAL),  # a tie, to the even normal
    (_midpoint(LARGEST_SUBNORMAL)[:-1] + "4" + "9" * 900, LARGEST_SUBNORMAL),
    (_exact(SMALLEST_NORMAL)[:360], SMALLEST_NORMAL),  # 50 significant digits
    (_exact(SMALLEST)[:364], SMALLEST),
    # ties in the middle of the range, decided past the 800th significant digit
    (_midpoint(1.0), 1),
    (_midpoint(1.0) + BEYOND_800, ONE_UP),
    (_midpoint(ONE_UP), math.nextafter(ONE_UP, 2)),  # a tie, to the even one above
    (_midpoint(ONE_UP) + BEYOND_800, math.nextafter(ONE_UP, 2)),
    (_midpoint(2.0**53), 2**53),
    (_midpoint(2.0**53) + "." + BEYOND_800, 2**53 + 2),
    ("1" + "0" * 22 + "." + "0" * 30 + "1", 10**22),
    ("0." + "1" * 1000, 0.1111111111111111),
]


@pytest.mark.parametrize(
    ("text", "expected"), RANGE_ENDS, ids=[f"{c[0][:12]}..{len(c[0])}" for c in RANGE_ENDS]
)
def test_long_runs_at_the_ends_of_the_range(text, expected, assert_same):
    assert float(text) == expected  # the table itself is right
    assert_same(tumbol.parse(text), _as_result(expected))
    assert_same(tumbol.parse(f"about ${text} k"), _as_result(float(expected) * 1000))


# Surrogates at either end of both ranges and their neighbours, in texts of each storage
# width (a str holding a surrogate is 2 or 4 bytes a character), short enough to be
# narrowed or long enough for the survey kernels, at the start, in the middle or at the end.
SURROGATES = ["\ud800", "\udbff", "\udc00", "\udfff"]
NEIGHBOURS = ["\ud7ff", "\ue000"]


def _place(unit, fill, where, wide):
    if where == "start":
        return unit + " " * fill + wide + "5"
    if where == "middle":
        return wide + " " * (fill // 2) + unit + " " * (fill - fill // 2) + "5"
    return wide + " " * fill + "5" + unit


@pytest.mark.parametrize("wide", ["", "\U0001f600"], ids=["ucs2", "ucs4"])
@pytest.mark.parametrize("fill", [0, 13, 14, 15, 16, 61, 62, 63, 64, 100, 126, 127, 300, 5000])
@pytest.mark.parametrize("where", ["start", "middle", "end"])
def test_surrogates_raise_and_neighbours_do_not(wide, fill, where):
    for unit in SURROGATES:
        with pytest.raises(UnicodeEncodeError):
            tumbol.parse(_place(unit, fill, where, wide))
    for unit in NEIGHBOURS:
        assert same(tumbol.parse(_place(unit, fill, where, wide)), 5)


def test_str_subclass_is_read_as_its_text():
    class Label(str):
        def __str__(self):
            return "999"

    assert same(tumbol.parse(Label("2.5k")), 2500)


# Property tests against the model.

ALPHABET = st.sampled_from(
    list("0123456789") * 4
    + list(".,") * 3
    + list("kKmMbB")
    + list(" $\u20ac-+eE_x\x00\t")
    + ["\u00e9", "\uff11", "\u0663", "\U0001f600", "\u2009"]
)


@settings(max_examples=3000)
@given(st.text(ALPHABET, max_size=40))
def test_matches_model_on_mixed_text(text):
    assert same(tumbol.parse(text), model_parse(text))


def _digits(min_size, max_size):
    return st.text(st.sampled_from("0123456789"), min_size=min_size, max_size=max_size)


@st.composite
def long_runs(draw):
    """Runs of up to a few thousand digits, with a point somewhere and commas scattered."""
    whole = draw(
        st.one_of(_digits(0, 30), _digits(280, 330), st.just("0" * draw(st.integers(0, 5))))
    )
    fraction = draw(
        st.one_of(
            st.none(),
            _digits(0, 40),
            _digits(700, 900),
            st.builds(lambda z, d: "0" * z + d, st.integers(300, 420), _digits(1, 30)),
        )
    )
    run = whole if fraction is None else whole + "." + fraction
    chars = list(run)
    for _ in range(draw(st.integers(0, 4))):
        chars.insert(draw(st.integers(0, len(chars))), ",")
    prefix = draw(st.sampled_from(["", "$", "USD ", "x", "-"]))
    suffix = draw(st.sampled_from(["", " ", "k", "M", " b", "z", ".", "e9"]))
    return prefix + "".join(chars) + suffix


@settings(max_examples=800)
@given(long_runs())
def test_matches_model_on_long_runs(text):
    assert same(tumbol.parse(text), model_parse(text))


def _exact_decimal(value: float) -> decimal.Decimal:
    return decimal.Decimal(value)


@st.composite
def near_halfway(draw):
    """The exact midpoint between two neighbouring doubles, or a hair either side of it."""
    x = draw(
        st.floats(
            min_value=0.0, max_value=sys.float_info.max, allow_nan=False, allow_infinity=False
        )
    )
    upper = math.nextafter(x, INF)
    if math.isinf(upper):
        upper_exact = decimal.Decimal(2) ** 1024
    else:
        upper_exact = _exact_decimal(upper)
    with decimal.localcontext() as ctx:
        ctx.prec = 2000
        midpoint = (_exact_decimal(x) + upper_exact) / 2
        text = format(midpoint, "f")
    nudge = draw(st.sampled_from(["", "0000001", "-"]))
    if nudge == "-":
        # just below the midpoint: lower the last significant digit
        digits = text.rstrip("0")
        if digits.endswith("."):
            digits = digits[:-1]
        last = digits[-1]
        if last in "123456789":
            text = digits[:-1] + str(int(last) - 1) + "9" * 5
    elif nudge:
        text = text + ("" if "." in text else ".") + nudge
    return text


@settings(max_examples=1500)
@given(near_halfway())
@example(HALF_SMALLEST)
def test_correct_rounding_near_halfway(text):
    assert same(tumbol.parse(text), model_parse(text))
