"""The reading options of parse_value and parse_column: decimal, scale, sign, digits, exponent
and strict. The tables state each option against tumbol's own reading (TUMBOL_RULES) for the
others; the properties range over every combination."""

import csv
import decimal
import inspect
import math
import sys
from pathlib import Path

import pytest
import tumbol
from conftest import same
from float_bits import same_bits
from hypothesis import example, given, settings
from hypothesis import strategies as st
from rules_model import DECIMALS, DIGIT_SETS, SCALES, model_value
from tumbol_columns import TUMBOL_RULES, parse_column, parse_value
from tumbol_columns._options import ColumnOptions, ReadingOptions

np = pytest.importorskip("numpy")

INF = float("inf")


def with_tumbol_rules(options):
    """`options`, with tumbol's own reading for every option they leave out."""
    return {**TUMBOL_RULES, **options}


def check_table(text, options, expected):
    options = with_tumbol_rules(options)
    got = parse_value(text, **options)
    assert same(got, expected), f"parse_value({text!r}, {options}) gave {got!r}"
    modelled = model_value(text, **options)
    assert same(modelled, expected), f"the model gave {modelled!r} for {text!r}"


# decimal=",": the comma is the decimal mark; points and space groups are dropped.
COMMA = [
    ("1.234,56", 1234.56),
    ("35,70 \u20ac", 35.7),
    ("1 234 567,89 \u20ac", 1234567.89),
    ("1\u00a0234,5", 1234.5),
    ("1\u202f234", 1234),
    ("1\u2009234", 1234),
    ("1'234,50", 1234.5),
    ("1\u2019234", 1234),
    ("1.234.567", 1234567),
    ("1,5", 1.5),
    ("12 3456", 12),
    ("12 345 6789", 12345),
    ("1,234 567", 1.234),
    (",5", 0.5),
    ("0,500", 0.5),
    ("\u20ac12,50", 12.5),
    ("12,", 12),
    ("12,50.", 12.5),
    ("1,2,3", None),  # a second comma, as two points do
    ("5 870", 5870),
    ("5 8700", 5),  # four digits after the space: not a group
    ("12 34", 12),
    ("1 234,5 678", 1234.5),  # no space groups after the decimal mark
    ("1  234", 1),  # two spaces are no group separator
    ("1 234 pcs", 1234),
    ("Rs.300", 300),  # a mark right after a letter does not start the number
    ("approx. 5", 5),
    ("1.5", 15),
    ("\uff11\uff12", None),
    ("", None),
]

# decimal="auto": the marks of each text's number decide.
AUTO = [
    ("1.234,56", 1234.56),
    ("1,234.56", 1234.56),
    ("1.234.567,89", 1234567.89),
    ("1,234", 1234),
    ("1.234", 1234),
    ("12 34 x", 12),
    ("Rp 31.500", 31500),
    ("35,70", 35.7),
    ("12.5", 12.5),
    ("0.500", 0.5),
    ("0,500", 0.5),
    ("012,500", 12.5),  # digits before the mark that start with 0
    ("1234,567", 1234.567),  # four digits before it
    ("1,2345", 1.2345),  # four after it
    ("1,23", 1.23),
    (".500", 0.5),
    ("1,234,567", 1234567),
    ("1.234.567", 1234567),
    ("12,34,567", 1234567),  # a repeated mark groups, however wide its groups
    ("1.2.3", 123),
    ("1.234,567,8", None),  # the last mark, the decimal one, occurs twice
    ("1 234,567", 1234.567),  # space groups count among the digits before the mark
    ("5 870", 5870),
    ("costs 12.50.", 12.5),  # a mark with no digit after it ends the number
    ("\u00e9.300", 300),  # after a letter of any script
    ("Z\u00e9.5", 5),
    ("\u4e2d,25", 25),
    ("3.000,- Fr.", 3000),
    ("Rs.300/-", 300),
    ("$1,234.50", 1234.5),
    ("\u20ac12,50", 12.5),
]

# scale="suffix": a scale letter or word right after the number, or after one space, and
# followed by no letter.
SUFFIX = [
    ("2.5k", 2500),
    ("$3.5M", 3500000),
    ("3.5 M", 3500000),
    ("1.2k views", 1200),
    ("100k+", 100000),
    ("7b", 7000000000),
    ("5K\u20ac", 5000),  # a currency symbol is not a letter
    ("5\u00a0k", 5000),  # a no-break space is one space
    ("12\u202fk", 12000),  # and so is a narrow one
    ("12 items", 12),
    ("5 kg", 5),
    ("80 K\u010d", 80),  # a letter of another script follows
    ("5k\u4e2d", 5),
    ("$12.99/month", 12.99),
    ("latency=12ms", 12),
    ("status=200 OK", 200),
    ("Mike has 3", 3),
    ("12abc34", 12),
    ("10 bucks", 10),
    ("3  M", 3),  # two spaces
    ("5 \u212a", 5),  # the Kelvin sign is no k
    ("k5", 5),
    ("1.5 million", 1500000),
    ("5 thousand", 5000),
    ("7 billion", 7000000000),
    ("2 Mio.", 2000000),
    ("2,5 Mio", 25000000),  # decimal="." still drops the comma
    ("3 Mrd", 3000000000),
    ("4bn", 4000000000),
    ("2 bns", 2),
    ("6 MILLION", 6000000),
    ("1.23456k", 1234.5600000000002),
    # scale words after the amount: matched whole, with no letter after them
    ("over $1 million", 1000000),
    ("5 millions", 5),
    ("5 MIO", 5000000),
    ("5 mrd.", 5000000000),
    ("3bn!", 3000000000),
    ("4 thousands", 4),
    ("4 thous", 4),
    ("2 trillion", 2),  # t starts only thousand
    ("2 bill", 2),
    ("7 mi", 7),
    ("1 million\u20ac", 1000000),  # a wide character after the word that is no letter
    ("1 million\u00e9", 1),  # and one that is
    ("Over 1 billion users", 1000000000),
    ("Revenue 12 million!!", 12000000),
    ("Revenue 123456 million", 123456000000),  # the word past the first sixteen bytes
    ("with 17.5 billion views", 17500000000),
]

NO_SCALE = [
    ("2.5k", 2.5),
    ("$3.5M", 3.5),
    ("5 kg", 5),
    ("1.5 million", 1.5),
]

# sign=True: a minus sign before the number or after the amount, or parentheses around the
# amount, with only spaces, currency symbols, currency codes and direction marks between.
SIGN = [
    ("-42", -42),
    ("\u221242", -42),
    ("-$5.00", -5),
    ("$-5.00", -5),
    ("USD -12.50", -12.5),
    ("(1,234)", -1234),
    ("($1,234.50)", -1234.5),
    ("( 5 )", -5),
    ("(5 \u20ac)", -5),
    ("(5$)", -5),
    ("(12.50 $)", -12.5),
    ("($3$)", -3),
    ("- 5", -5),
    ("-\u00a0\u20ac 5", -5),
    ("--5", -5),
    ("-2.5k", -2500),
    ("1990-2000", 1990),
    ("X-5", 5),  # a letter right before the sign: a hyphen, not a minus
    ("\u00e9-5", 5),  # of any script
    ("\u010d-5", 5),
    ("\u4e2d-5 kg", 5000),
    ("2-5", 2),
    ("5 -\u00e9", 5),  # a letter of any script after the minus sign
    ("(5", 5),
    ("5)", 5),
    ("(5 pcs)", -5),  # letters in parentheses are read as a currency
    ("(USD 5)", -5),
    ("(approx 5)", 5),  # more letters than a currency code has
    ("refund of ($916.70) issued", -916.7),  # longer than one vector: the parenthesis before
    ("a refund of ($916.70) was issued to you", -916.7),  # and longer than two
    ("12.89 each (VAT excl.) net", 12.89),  # and after the amount
    ("-0", 0),
    ("-0.0", 0),
    ("(0)", 0),  # zero is never negative
    ("-" + "0" * 20, 0),
    ("\u2212" + "0" * 20, 0),
    ("-1e5", -1),
    ("+5", 5),
    ("\u20135", 5),  # an en dash is no minus sign
    ("-" + "1" * 400, -INF),
    ("-9223372036854775808", -9223372036854775808),
    ("-9223372036854775807", -9223372036854775808),  # the nearest binary64 value
    ("-123456789012345678901234567890", -123456789012345677877719597056),
]

# exponent=True: an e or E, an optional sign and at least one digit right after the number.
# The expected values are Python's own correctly rounded reading of the same digits.
EXPONENT = [
    ("1.5E+06", 1500000),
    ("6.02e23", int(6.02e23)),
    ("$1.2e3", 1200),
    ("1e5", 100000),
    ("1.e5", 100000),
    (".5e1", 5),
    ("-1.2e-3", 0.0012),  # no sign rule here
    ("1e400", INF),
    ("1e99999999999999999999999999", INF),
    ("0e999999999", 0),
    ("0.0e-999999999", 0),
    ("1e-400", 0),
    ("1e-99999999999999999999999999", 0),
    ("2.5e-324", 5e-324),
    ("2.4703282292062328e-324", 5e-324),  # a hair above half the smallest subnormal
    ("2.4703282292062327e-324", 0),  # a hair below it
    ("1.7976931348623157e308", int(1.7976931348623157e308)),
    ("1.7976931348623159e308", INF),  # past the midpoint above the largest double
    ("1" + "0" * 400 + "e-400", 1),  # whole digits past the range, brought back
    ("0." + "0" * 500 + "1e501", 1),  # leading zeros past any subnormal, brought back
    ("9" * 30 + "e-30", 1),
    ("123456789012345678901234567890e-20", 1234567890.1234567),
    ("1" + "7" * 900 + "e-899", float("1." + "7" * 900 + "e1")),  # digits past those kept
    ("3E", 3),
    ("Flat 3E", 3),
    ("1e", 1),
    ("1e+", 1),
    ("1E-x", 1),
    ("1 e5", 1),  # not right after the number
    ("1,e5", 1),  # a comma ends the point's number without a digit after it
    ("e5", 5),  # no number before the e
    ("1E5E5", 100000),
    ("1e0010", 10000000000),
    ("12e3k", 12000000),  # k anywhere still scales
    ("5 meters 2e3", 5000000),  # the e of a word is text; the m scales
]

# strict=True: no digit outside the number read, its exponent included.
STRICT = [
    ("2024-01-15", None),
    ("12:30", None),
    ("3 for $10", None),
    ("1,234.50 - 1,300.00", None),
    ("v2 5", None),
    ("1.5E+06", 1500000),
    ("USD 12.50", 12.5),
    ("$1,234.50", 1234.5),
    ("-5", -5),
    ("(1,234)", -1234),
    ("2.5k", 2500),
    ("5 kg", 5),
    ("5 cm\u00b2", 5),  # a superscript is no digit
    ("Apartment 3E", 3),
    ("Rs.300", 300),
    ("\u20ac12,50", 12.5),
    ("1.234,56 \u20ac", 1234.56),
    ("1 234,5", 1234.5),  # group spaces are inside the number
    ("", None),
    ("n/a", None),
]

COLUMN_DEFAULTS = {"decimal": "auto", "scale": "suffix", "sign": True, "exponent": True}

# sign=True with currency text: codes and abbreviations between the sign and the number, a
# minus sign after a currency code or after the amount, direction marks anywhere between.
CURRENCY_SIGN = [
    ("-US$ 42.10", -42.1),
    ("-JP\u00a51,235", -1235),
    ("-Fdj 42", -42),
    ("-GEL 42.10", -42.1),
    ("-\u1265\u122d42.10", -42.1),  # Ethiopic letters
    ("(US$42.10)", -42.1),
    ("(42 JPY)", -42),
    ("(42,10 USD)", -42.1),
    ("(1\u00a0234,56 $US)", -1234.56),
    ("(F\u202fCFA 5)", -5),  # a code with a space inside
    ("EUR-1234567.89", -1234567.89),
    ("CHF-0.99", -0.99),
    ("Bs.S-1.234,56", -1234.56),
    ("FCFA-1", -1),
    ("X-5", 5),  # one letter: a hyphen
    ("AB-5", 5),
    ("pre-5", 5),  # a word, not a capital's code
    ("ABCDE-5", 5),  # five letters
    ("EURO-5", -5),
    ("1EUR-5", 1),  # a digit before the code
    ("-Xmx4g", 4),  # letters between, and a letter after the amount: a flag
    ("US$-5", -5),
    ("1.234,56-", -1234.56),
    ("1.234,56 \u20ac-", -1234.56),
    ("42 USD-", -42),
    ("5-)", -5),
    ("1990-2000", 1990),
    ("5 - 3", 5),  # a digit follows the minus sign
    ("5- EUR", 5),  # a letter follows it
    ("3.000,- Fr.", 3000),  # a comma between: no trailing sign
    ("Rs.300/-", 300),
    ("-5-", -5),  # never negated twice
    ("\u200f-\u200e1,234.56 US$", -1234.56),
    ("\u061c-1.234,56 \u20ac", -1234.56),
    ("(\u061c1.234,56\u20ac)", -1234.56),
    ("-\u200f\u00a0US$ 5", -5),
    ("\u0661-5", 5),  # a digit of another script before the sign
    ("Total -abcdef 5", 5),  # more letters than a currency code has
    ("-Xmx4g", 4),  # letters glued to the number on both sides: a flag
    ("-R1,234.56", -1234.56),
    ("-ab 5kg", 5),
]

# The marks of other scripts, and abbreviations that end in a point, under "," and "auto".
WORLD_MARKS = [
    ("1\u060c234\u066b5", {}, 1234.5),
    ("1\u066c234\u066b56", {}, 1234.56),
    ("42\u066b100", {}, 42.1),  # never a group mark
    ("1\u066b2\u066b3", {}, None),  # two decimal marks
    ("1\u2e41234.56", {}, 1234.56),
    ("1\u2e41234\u2e41567.891", {}, 1234567.891),
    ("1\u2e41234\u2e41568", {}, 1234568),
    ("12\u066c34\u066c567", {}, 1234567),  # group marks group whatever their groups
    ("\u2e415", {}, 5),  # a group mark does not start a number
    ("5\u066c", {}, 5),
    ("\u066b5", {}, 0.5),
    ("1\u2019234,5", {}, 1234.5),
    ("1\u202f234\u066b5", {}, 1234.5),
    ("OMR\u00a042\u066b100", {}, 42.1),
    ("B/.0.99", {}, 0.99),
    ("\u0dbb\u0dd4.0.99", {}, 0.99),  # a combining mark ends the abbreviation
    ("Rs.0.99", {}, 0.99),
    ("x/.5", {}, 5),
    ("(.5)", {}, 0.5),
    ("1,234\u066b5", {"decimal": ","}, None),  # a comma and the separator: two decimal marks
    ("1.234\u066b5", {"decimal": ","}, 1234.5),
    ("1\u060c234", {"decimal": ","}, 1234),
    ("1\u060c234", {"decimal": "."}, 1),  # the point's run knows none of them
    ("B/.0.99", {"decimal": "."}, None),
]

# digits="any": the decimal digits of every script, one script a number.
NATIVE_DIGITS = [
    ("\u0661\u0662\u0663\u066b\u0665", {}, 123.5),
    ("-\u0661\u066c\u0662\u0663\u0664\u066b\u0665\u0666", {}, -1234.56),
    ("\u06f1\u06f2\u06f3\u066c\u06f4\u06f5\u06f6", {}, 123456),  # Extended Arabic-Indic
    ("\u0967\u0968,\u0969\u096a\u096b.\u096c\u096d", {}, 12345.67),  # Devanagari
    ("\u09e7\u09e8\u09e9", {}, 123),  # Bengali
    ("\uff11\uff12\uff13,\uff15", {}, 123.5),  # full width
    ("\U0001d7ce\U0001d7cf", {}, 1),  # mathematical digits: five scripts, one after another
    ("\u0661\u0662" + "3", {}, 12),  # a second script ends the number
    ("3\u0661", {}, 3),
    ("\u0661 234", {}, 1),  # no group of another script's digits
    ("US$\u00a0\u0967,\u0968\u0969\u096a", {}, 1234),
    ("(\u0661\u0662 \u20ac)", {}, -12),
    ("\u0661\u0662-", {}, -12),
    ("\u0661-5", {}, 1),
    ("\u0661\u0662k", {}, 12000),
    ("\u0661" * 25, {}, int(float("1" * 25))),
    ("\u0661" * 10 + "\u066b" + "\u0665" * 30, {}, 1111111111.5555556),
    ("\u0660\u066b" + "\u0660" * 20 + "\u0661\u0662\u0663", {}, 1.23e-21),
    ("\u0661\u0662\u0663", {"decimal": "."}, 123),
    ("\u0661\u066b\u0662", {"decimal": "."}, 1),
    ("-\u0661.\u0662", {"decimal": "."}, -1.2),
    ("\u0660." + "\u0660" * 20 + "\u0661\u0662\u0663", {"decimal": "."}, 1.23e-21),
    ("\u0661" * 25 + ".5", {"decimal": "."}, int(float("1" * 25))),  # «5» is of another script
    ("$\u0661,\u0662\u0663\u0664.\u0665", {"decimal": ".", "scale": "anywhere"}, 1234.5),
    ("\u0661\u0662 k", {"decimal": ".", "scale": "anywhere"}, 12000),
    ("12", {"decimal": ".", "scale": "anywhere"}, 12),
    ("\u00b2", {}, None),  # a superscript is no decimal digit
    ("\u2460", {}, None),  # nor a circled one
]

# digits="any" with exponents and strictness: an exponent follows ASCII digits only, and a
# digit of any script outside the number makes a strict reading refuse the text.
DIGITS_EXPONENT_STRICT = [
    ("1e5", {"digits": "any"}, 100000),
    ("1.5E+06", {"digits": "any", "decimal": "."}, 1500000),
    ("\u0661e5", {"digits": "any"}, 1),  # no exponent after another script's digits
    ("\u0967\u0968e3", {"digits": "any", "decimal": "."}, 12),
    ("1\u066b5e3", {}, 1.5),  # nor after the Arabic decimal separator
    ("1\u066b5e3", {"strict": True}, None),  # whose exponent's digits stand outside
    ("1,5e3", {}, 1500),
    ("5 \u0661\u0662", {"digits": "any", "strict": True}, None),
    ("\u0661\u0662 5", {"digits": "any", "strict": True}, None),
    ("\u0661\u0662 kg", {"digits": "any", "strict": True}, 12),
    ("5 \u0661\u0662", {"strict": True}, 5),  # under 0 to 9 the script's digits are text
    ("5 \u0661\u0662", {"strict": True, "decimal": ".", "scale": "anywhere"}, 5),
    ("5 \u0661", {"digits": "any", "strict": True, "decimal": ".", "scale": "anywhere"}, None),
    ("\u0661 5", {"digits": "any", "strict": True, "decimal": ".", "scale": "anywhere"}, None),
    ("5 \u00b2", {"digits": "any", "strict": True}, 5),  # a superscript is no decimal digit
    ("-\u0661\u066b\u0665e2", {"digits": "any", "strict": True}, None),
    ("1e5 \u0661", {"digits": "any", "strict": True, "decimal": ".", "scale": "anywhere"}, None),
    ("1e5", {"digits": "any", "strict": True, "decimal": ".", "scale": "anywhere"}, 100000),
]

# tumbol's own reading of cells longer than sixteen bytes, which columns read from two vectors
# up to 32 bytes and past them from the sixteen bytes at the run: a run of more than sixteen
# bytes, or one that fills the sixteen with more of it after, is read in full.
LONGER = [
    ("xyz 1234567890123456", 1234567890123456),
    ("xyz 12345678901234567", 12345678901234568),
    ("1,234,567,890.1234 x", 1234567890.1234),
    ("k text before 12.5", 12500),
    ("12.5 text after it and then b", 12500000000),
    ("text text text text 1234567890123456 after", 1234567890123456),
    ("text text text text 1234567890123456789 x", 1234567890123456768),
    ("text text text text 12,345,678,901.25 after", 12345678901.25),
    ("text text text text text 5 and much later a k", 5000),
]

# Under options, a longer cell whose sixteen bytes at the run end in a wide group mark with
# digits after it: the full conversion reads the group on.
LONGER_UNDER_OPTIONS = [
    ("x 94318175266\u2e41123", {"decimal": ","}, 94318175266123),
    ("\u066394318175266\u2e411", {"decimal": "auto", "sign": True}, 943181752661),
    ("text text text text x 94318175266\u2e41123", {"decimal": ","}, 94318175266123),
    # a space and three digits at the end of the sixteen bytes, the fourth past them
    (
        "abcdefghijklmnopqrstuvwxyz 1234567890 123 x",
        {"decimal": ",", "scale": "none"},
        1234567890123,
    ),
    ("abcdefghijklmnopqrstuvwxyz 1234567890 1234 x", {"decimal": ",", "scale": "none"}, 1234567890),
]

# Under options, cells of 17 to 32 bytes, which the vector steps read from all their lanes:
# digits after the run with a group space or without one before them, runs of sixteen and
# seventeen lanes, runs and scale words that end at the last byte, signs in either half.
PAIRS_UNDER_OPTIONS = [
    ("was 123.99 now 4.99", {"decimal": "auto", "scale": "suffix"}, 123.99),
    ("about 1,234 units, 5 left", {"decimal": "auto", "scale": "none"}, 1234),
    ("1 234 with more text 5", {"decimal": ",", "scale": "none"}, 1234),
    ("text 1 234,50 and 6 more", {"decimal": "auto", "scale": "none"}, 1234.5),
    ("1\u00a0234,5 and 6 more text", {"decimal": ",", "scale": "none"}, 1234.5),
    ("12,50\u00a0\u20ac and 3 more", {"decimal": ",", "scale": "none"}, 12.5),
    ("Lines 5597 5601 +4", {"decimal": "auto", "scale": "none"}, 5597),
    ("Hits 4478 448 +60", {"decimal": "auto", "scale": "none"}, 4478448),
    ("Complexity 1680 1681 +1", {"decimal": ",", "scale": "none"}, 1680),
    ("Misses 839 837 -2", {"decimal": "auto", "scale": "none", "sign": True}, 839837),
    ("8,00\u20ac ou 30,00\u20ac par commande", {"decimal": ",", "scale": "none"}, 8),
    ("MRP less than Rs.1,299/- a pair", {"decimal": "auto", "scale": "none"}, 1299),
    ("total 1 234 567,5 units of it", {"decimal": "auto"}, 1234567.5),
    ("total 1'2345 units here", {"decimal": "auto", "scale": "none"}, 1),
    ("1'234'567.5 text after", {"decimal": "auto"}, 1234567.5),
    ("1234567890123456.7 text", {"decimal": "auto", "scale": "none"}, 1234567890123456.8),
    ("123456789012345.6 text", {"decimal": "auto", "scale": "none"}, 123456789012345.6),
    ("abcdefghijklmnop 123456789012345", {"decimal": ",", "scale": "none"}, 123456789012345),
    ("abcdefghijklmnopqrs 5 thousand", {"scale": "suffix"}, 5000),
    ("abcdefghijklmnopqrs 5 thousandx", {"scale": "suffix"}, 5),
    ("text then 12.5k and 7 more", {"scale": "suffix"}, 12500),
    (
        "text before it (1.234,56 EUR)",
        {"decimal": "auto", "scale": "suffix", "sign": True},
        -1234.56,
    ),
    (
        "text before it -1.234,56 EUR",
        {"decimal": "auto", "scale": "suffix", "sign": True},
        -1234.56,
    ),
    ("Price: $1,234.56 incl. VAT", {"decimal": "auto", "scale": "suffix", "sign": True}, 1234.56),
    ("(7.173 kr. + 2.000 kr.)", {"decimal": "auto", "scale": "suffix", "sign": True}, 7173),
    ("Total: (1,234.50 USD) due", {"decimal": "auto", "scale": "suffix", "sign": True}, -1234.5),
]

TABLES = (
    [(t, {}, e) for t, e in LONGER]
    + LONGER_UNDER_OPTIONS
    + PAIRS_UNDER_OPTIONS
    + [(t, {"decimal": ","}, e) for t, e in COMMA]
    + [(t, {"decimal": "auto"}, e) for t, e in AUTO]
    + [(t, {"scale": "suffix"}, e) for t, e in SUFFIX]
    + [(t, {"scale": "none"}, e) for t, e in NO_SCALE]
    + [(t, {"sign": True}, e) for t, e in SIGN]
    + [(t, {"exponent": True}, e) for t, e in EXPONENT]
    + [(t, {**COLUMN_DEFAULTS, "strict": True}, e) for t, e in STRICT]
    + [(t, {"decimal": "auto", "scale": "suffix", "sign": True}, e) for t, e in CURRENCY_SIGN]
    + [(t, {"decimal": "auto", "scale": "none", "sign": True}, e) for t, e in CURRENCY_SIGN]
    + [(t, {"decimal": "auto", "scale": "suffix", **o}, e) for t, o, e in WORLD_MARKS]
    + [(t, {"decimal": "auto", "sign": True, "digits": "any", **o}, e) for t, o, e in NATIVE_DIGITS]
    # and none of them are digits under the default digits
    + [
        (t, {"decimal": "auto"}, None)
        for t, o, e in NATIVE_DIGITS
        if not o and not any(ch.isascii() and ch.isdigit() for ch in t)
    ]
    + [(t, {**COLUMN_DEFAULTS, **o}, e) for t, o, e in DIGITS_EXPONENT_STRICT]
    + [
        # together
        ("($1.2M)", {"scale": "suffix", "sign": True}, -1200000),
        ("-1.234,5 Mio. \u20ac", {"decimal": "auto", "scale": "suffix", "sign": True}, -1234500000),
        ("(1 234,50 \u20ac)", {"decimal": ",", "sign": True}, -1234.5),
        # a currency written in letters is skipped on the way to the parenthesis
        ("(1 234,50 z\u0142)", {"decimal": ",", "sign": True}, -1234.5),
        ("kr. 3.000,-", {"decimal": "auto", "scale": "suffix"}, 3000),
        ("kr. 3.000,-", {"decimal": "auto"}, 3000000),
        ("-12 items", {"scale": "suffix", "sign": True}, -12),
        ("-5 kg", {"sign": True}, -5000),
        ("-0,0", {"decimal": ",", "sign": True}, 0),
        ("(0,00 \u20ac)", {"decimal": ",", "sign": True}, 0),
        ("-" + "0" * 20 + ",0", {"decimal": ",", "sign": True}, 0),
        ("-0.000", {"decimal": "auto", "sign": True}, 0),
        ("(0k)", {"scale": "suffix", "sign": True}, 0),
        ("-0.0", {"sign": True, "strict": True}, 0),  # the sign alone, read cell by cell
        # exponents under the other options
        ("1.234E+05", {"decimal": "auto", "exponent": True}, 123400),  # no group before an e
        ("1,5E3", {"decimal": "auto", "exponent": True}, 1500),
        ("1,234e3", {"decimal": "auto", "exponent": True}, 1234),
        ("1.234.567e2", {"decimal": "auto", "exponent": True}, 123456700),
        ("1,5e3", {"decimal": ",", "exponent": True}, 1500),
        ("1.5e3", {"decimal": ",", "exponent": True}, 15000),  # the point groups
        ("2e3k", {"scale": "suffix", "exponent": True}, 2000000),
        ("1e3 M", {"scale": "suffix", "exponent": True}, 1000000000),
        ("5 e", {"scale": "suffix", "exponent": True}, 5),
        ("-1.2e-3", {"sign": True, "exponent": True}, -0.0012),
        ("(1.5e3)", {"sign": True, "exponent": True}, -1500),
        ("($1.5e3 k)", {"scale": "suffix", "sign": True, "exponent": True}, -1500000),
        ("-1e-400", {"sign": True, "exponent": True}, 0),  # zero is never negative
        ("-1e-400", {**COLUMN_DEFAULTS}, 0),
        ("1.5E+06", {"exponent": False}, 1.5),
        ("1.5E+06", {**COLUMN_DEFAULTS, "exponent": False}, 1.5),
        ("1.5E+06", {**COLUMN_DEFAULTS, "exponent": False, "strict": True}, None),
        ("2024-01-15", {"strict": True}, None),  # strict under tumbol's own reading
        ("$3.5M", {"strict": True}, 3500000),
        ("3 for $10", {"decimal": ",", "strict": True}, None),
        # the column defaults on what person-written prices hold
        ("from $9.99", COLUMN_DEFAULTS, 9.99),
        ("12.99 / month", COLUMN_DEFAULTS, 12.99),
        ("-$5.00", COLUMN_DEFAULTS, -5),
        ("\u20ac12,50", COLUMN_DEFAULTS, 12.5),
        ("1.234,56 \u20ac", COLUMN_DEFAULTS, 1234.56),
        ("5 kg", COLUMN_DEFAULTS, 5),
        ("Apartment 3E", COLUMN_DEFAULTS, 3),
        ("1.234 kg", COLUMN_DEFAULTS, 1234),  # a lone mark before three digits groups
        ("1.234 kg", {**COLUMN_DEFAULTS, "decimal": "."}, 1.234),
    ]
)


@pytest.mark.parametrize(
    ("text", "options", "expected"), TABLES, ids=[f"{o}-{t[:24]!r}" for t, o, _ in TABLES]
)
def test_table(text, options, expected):
    check_table(text, options, expected)


@pytest.mark.parametrize(
    ("text", "options", "expected"), TABLES, ids=[f"{o}-{t[:24]!r}" for t, o, _ in TABLES]
)
def test_table_through_columns(text, options, expected):
    # Columns read short cells by vector steps of their own, which hand the cells they cannot
    # settle to the full conversion; each row must come out alike, with signs, marks, digits
    # and scale letters in the bytes after the cell or none readable there.
    options = with_tumbol_rules(options)
    want = [as_float(expected)]
    assert same_floats(list(parse_column([text], **options)), want)
    pa = pytest.importorskip("pyarrow")
    for cells in ([text], [text, "-(9k,5 " * 3]):
        got = parse_column(pa.array(cells, type=pa.string()), **options).to_pylist()[:1]
        assert same_floats([as_float(v) for v in got], want)


# Each kind of str storage, and the column paths over them, read alike.

WIDE_CASES = [
    # (text, options, expected): Latin-1, UCS-2 and UCS-4 texts
    ("1\u00a0234,5 \u00a3", {"decimal": ","}, 1234.5),
    ("5k\u00e9", {"scale": "suffix"}, 5),
    ("-\u00a5 5", {"sign": True}, -5),
    ("1\u202f234,5 \u20ac", {"decimal": "auto"}, 1234.5),
    ("\u2212\u20ac5", {"sign": True}, -5),
    ("5M\U0001d400", {"scale": "suffix"}, 5),  # a mathematical letter, outside UCS-2
    ("5M\U0001f600", {"scale": "suffix"}, 5000000),  # an emoji is no letter
    ("-\U0001f600 5", {"sign": True}, 5),  # nor a currency symbol
]


@pytest.mark.parametrize(("text", "options", "expected"), WIDE_CASES)
def test_wide_texts(text, options, expected):
    check_table(text, options, expected)
    options = with_tumbol_rules(options)
    want = [float(expected), float(expected)]
    assert same_floats(list(parse_column([text, text], **options)), want)
    assert same_floats(list(parse_column(np.array([text, text]), **options)), want)


# A scale word's letters are read a word at a time: words at the text's end, with fewer
# than eight bytes left, words that run on, and letters of other scripts after them.
SCALE_WORD_ENDS = [
    ("7 billion", 7_000_000_000),
    ("7 b", 7_000_000_000),
    ("7 billion views", 7_000_000_000),
    ("7 BILLION.", 7_000_000_000),
    ("7 billions", 7),
    ("7 billionaire", 7),
    ("7 billionaires", 7),  # past eight letters
    ("7 billion\u00e9", 7),
    ("7 billion\u0431", 7),
    ("7 billion\u20ac", 7_000_000_000),
    ("7 bn.", 7_000_000_000),
    ("7 bnx", 7),
    ("7 thousand", 7000),
    ("7thousand!", 7000),
    ("7 thousands", 7),
    ("7 thousandfold", 7),
    ("7 mio", 7_000_000),
    ("7 mrd", 7_000_000_000),
    ("7 mr", 7),
    ("7 mi", 7),
    ("7 millio", 7),
    ("7 m\u00b2", 7_000_000),  # a superscript two is no letter
    ("7 k9", 7000),
    ("7 kilo", 7),
]

# Leading text that sends the cell past the short cells' vector reader, in each kind of
# str storage: ASCII, Latin-1, UCS-2 and UCS-4.
SCALE_WORD_LEADS = [
    "Total over all: ",
    "Total \u00fcber alle: ",
    "Total \u20ac: ",
    "Total \U0001f600: ",
]


@pytest.mark.parametrize("lead", SCALE_WORD_LEADS)
@pytest.mark.parametrize(("word", "expected"), SCALE_WORD_ENDS)
def test_scale_word_ends(lead, word, expected):
    text = lead + word
    check_table(text, {"scale": "suffix"}, expected)
    options = with_tumbol_rules({"scale": "suffix", "sign": True, "decimal": "auto"})
    want = [float(expected)]
    assert same_floats(list(parse_column([text], **options)), want)
    pa = pytest.importorskip("pyarrow")
    got = parse_column(pa.array([text], type=pa.string()), **options).to_pylist()
    assert same_floats([as_float(v) for v in got], want)


def test_numbers_pass_through():
    options = {"decimal": "auto", "scale": "suffix", "sign": True}
    for value in [True, 7, 2.5, float("nan"), 10**400]:
        assert parse_value(value, **options) is value
    for value in [None, b"12", bytearray(b"1"), ["1"], object()]:
        assert parse_value(value, **options) is None


def test_str_subclass_is_read_as_its_text():
    class Label(str):
        def __str__(self):
            return "999"

    assert same(parse_value(Label("1.234,5"), decimal=","), 1234.5)


# Texts of each str storage are gathered into blocks of a bounded size, in their UTF-8 bytes
# under reading rules: wide texts long enough that a block's bytes run out among them, one too
# long for any block, and the surrogates that stay with their own conversion.
WIDE_BLOCK_CELLS = [
    "1\u00a0234,5 \u00a3 " + "x" * 30,
    "\u20ac 1.234,50 / St\u00fcck, zzgl. Versand " + "\u2013" * 20,
    "-\U0001f600 5 \U0001d400" * 9,
    "(4\u202f442) \u5186" * 6,
    "12,5 " + "\u20ac" * 12000,
    "12.5k \u00e9" + "\u00e9" * 17000,
    "",
    "\u2212 7,5",
]


@pytest.mark.parametrize(
    "options",
    [{"sign": True}, {"decimal": "auto", "scale": "suffix", "sign": True}, {}, TUMBOL_RULES],
)
@pytest.mark.parametrize("surrogate_at", [None, 0, 333, 2047, 2500])
def test_wide_texts_filling_blocks_read_as_their_values(options, surrogate_at):
    cells = [WIDE_BLOCK_CELLS[(i * 7) % len(WIDE_BLOCK_CELLS)] for i in range(2600)]
    if surrogate_at is None:
        want = {cell: as_float(parse_value(cell, **options)) for cell in WIDE_BLOCK_CELLS}
        expected = [want[cell] for cell in cells]
        assert same_floats(list(parse_column(cells, **options)), expected)
        # NumPy keeps every cell at the widest's width: the longest two apart.
        short = [i for i, cell in enumerate(cells) if len(cell) < 1000]
        array = np.array([cells[i] for i in short], dtype=str)
        assert same_floats(list(parse_column(array, **options)), [expected[i] for i in short])
        longest = np.array(WIDE_BLOCK_CELLS[4:6] * 2, dtype=str)
        assert same_floats(list(parse_column(longest, **options)), [want[c] for c in longest])
        return
    cells[surrogate_at] = "12,5 \u20ac\ud800"
    for column in (cells, np.array(cells, dtype=object)):
        with pytest.raises(UnicodeEncodeError, match=f"index {surrogate_at}\\b"):
            parse_column(column, **options)


@pytest.mark.parametrize("text", ["\ud800", "12,5\udfff", "\udc80(5)"])
@pytest.mark.parametrize(
    "options", [{"decimal": ","}, {"scale": "suffix"}, {"sign": True}, {"decimal": "auto"}]
)
def test_lone_surrogates_raise(text, options):
    with pytest.raises(UnicodeEncodeError):
        parse_value(text, **options)
    with pytest.raises(UnicodeEncodeError):
        parse_column(["1", text], **options)


# Errors.


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"decimal": "x"}, "decimal must be one of '.', ',', 'auto', not 'x'"),
        ({"decimal": None}, "decimal must be one of '.', ',', 'auto', not None"),
        ({"decimal": ["."]}, "decimal must be one of '.', ',', 'auto', not ['.']"),
        ({"decimal": "AUTO"}, "decimal must be one of '.', ',', 'auto', not 'AUTO'"),
        ({"scale": "prefix"}, "scale must be one of 'anywhere', 'suffix', 'none', not 'prefix'"),
        ({"scale": 3}, "scale must be one of 'anywhere', 'suffix', 'none', not 3"),
        ({"digits": "arab"}, "digits must be one of 'ascii', 'any', not 'arab'"),
        ({"digits": None}, "digits must be one of 'ascii', 'any', not None"),
    ],
)
def test_unknown_option_values(options, message):
    with pytest.raises(ValueError) as raised:
        parse_value("1", **options)
    assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        parse_column(["1"], **options)
    assert str(raised.value) == message


def test_sign_takes_a_bool():
    for sign in [1, "yes", None]:
        with pytest.raises(TypeError, match="sign must be True or False"):
            parse_value("-1", sign=sign)
        with pytest.raises(TypeError, match="sign must be True or False"):
            parse_column(["-1"], sign=sign)


@pytest.mark.parametrize("flag", ["exponent", "strict"])
@pytest.mark.parametrize("value", [1, 0, "yes", None])
def test_exponent_and_strict_take_a_bool(flag, value):
    with pytest.raises(TypeError, match=f"^{flag} must be True or False, not "):
        parse_value("1e5", **{flag: value})
    with pytest.raises(TypeError, match=f"^{flag} must be True or False, not "):
        parse_column(["1e5"], **{flag: value})


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        parse_value("1", ",")
    with pytest.raises(TypeError):
        parse_column(["1"], ",")


@pytest.mark.parametrize(
    ("function", "options"),
    [(parse_value, ReadingOptions), (parse_column, ColumnOptions)],
    ids=["parse_value", "parse_column"],
)
def test_help_lists_every_option_of_the_overloads_with_its_default(function, options):
    # The overloads take **options typed by the TypedDict; help() and inspect.signature show
    # the function itself, which must name the same options, keyword-only, each with a default.
    parameters = list(inspect.signature(function).parameters.values())[1:]
    assert [parameter.name for parameter in parameters] == list(options.__annotations__)
    assert all(parameter.kind is parameter.KEYWORD_ONLY for parameter in parameters)
    assert all(parameter.default is not parameter.empty for parameter in parameters)


# Properties: the defaults are tumbol.parse; the options follow the model; a column reads
# as its cells do.

ALPHABET = st.sampled_from(
    list("0123456789") * 4
    + list(".,") * 3
    + list("  '") * 2
    + ["\u00a0", "\u202f", "\u2009", "\u2019"]
    + list("-()") * 2
    + ["\u2212", "\u2013", "$", "\u20ac", "\u00a3"]
    + list("kKmMbB")
    + list("aintrsoldBN")
    + list("eeE+")
    + ["\u00e9", "\u010d", "\u4e2d", "\u212a", "\U0001f600", "\U0001d400", "\x00", "\uff11"]
    # the marks of other scripts, direction marks, currency codes and abbreviations
    + ["\u066b", "\u066c", "\u060c", "\u2e41", "\u200e", "\u200f", "\u061c", "\u00ad"]
    + list("EURSD/")
    + ["\u0dbb", "\u0dd4", "\u0301"]
    # digits of other scripts
    + ["\u0660", "\u0661", "\u0665", "\u06f3", "\u0967", "\uff10", "\U0001d7ce", "\u00b2"]
)
OPTIONS = st.fixed_dictionaries(
    {
        "decimal": st.sampled_from(DECIMALS),
        "scale": st.sampled_from(SCALES),
        "sign": st.booleans(),
        "exponent": st.booleans(),
        "strict": st.booleans(),
        "digits": st.sampled_from(DIGIT_SETS),
    }
)


@settings(max_examples=1000, deadline=None)
@given(st.one_of(st.text(ALPHABET, max_size=30), st.text(max_size=20)))
def test_tumbol_rules_are_parse(text):
    assert same(parse_value(text, **TUMBOL_RULES), tumbol.parse(text))
    assert same(parse_value(text, **TUMBOL_RULES, strict=False), tumbol.parse(text))


@settings(max_examples=500, deadline=None)
@given(st.text(ALPHABET, max_size=30))
def test_defaults_read_marks_suffixes_signs_and_exponents(text):
    expected = model_value(text, decimal="auto", scale="suffix", sign=True, exponent=True)
    assert same(parse_value(text), expected)
    assert same(parse_value(text, errors="coerce"), expected)


@settings(max_examples=300, deadline=None)
@given(
    st.one_of(
        st.integers(), st.floats(), st.booleans(), st.none(), st.binary(), st.lists(st.text())
    )
)
def test_defaults_are_parse_on_other_values(value):
    # Numbers come back as they are and other objects give None, whatever the options.
    assert same(parse_value(value), tumbol.parse(value))
    assert same(parse_value(value, **TUMBOL_RULES), tumbol.parse(value))


@settings(max_examples=2500, deadline=None)
@given(st.text(ALPHABET, max_size=30), OPTIONS)
@example("1.234,56", {"decimal": "auto", "scale": "suffix", "sign": True})
def test_matches_model(text, options):
    assert same(parse_value(text, **options), model_value(text, **options))


@st.composite
def long_numbers(draw):
    """Runs of up to about a thousand digits, with marks and groups in them."""
    digits = st.text(st.sampled_from("0123456789"), min_size=0, max_size=40)
    pieces = draw(st.lists(st.one_of(digits, st.just("0" * 400), st.just("9" * 330)), max_size=4))
    separators = draw(st.lists(st.sampled_from([".", ",", " ", "'", "000"]), max_size=4))
    body = "".join(
        p + s for p, s in zip(pieces, (separators + [""] * 4)[: len(pieces)], strict=True)
    )
    if draw(st.booleans()):
        body = body.translate(ARABIC_INDIC).replace(",", "\u066c").replace(".", "\u066b")
    prefix = draw(st.sampled_from(["", "-", "($", "USD ", "x.", "EUR-", "\u200f-US$ "]))
    suffix = draw(st.sampled_from(["", "k", " M", ")", " mio", "z", "-", " JPY)"]))
    return prefix + body + suffix


ARABIC_INDIC = str.maketrans(
    "0123456789", "\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"
)


@settings(max_examples=400, deadline=None)
@given(long_numbers(), OPTIONS)
def test_matches_model_on_long_numbers(text, options):
    assert same(parse_value(text, **options), model_value(text, **options))


@st.composite
def near_halfway(draw):
    """A midpoint between neighbouring doubles, a hair either side of it, with a comma."""
    x = draw(st.floats(min_value=0.0, max_value=1e300, allow_nan=False, allow_infinity=False))
    with decimal.localcontext() as ctx:
        ctx.prec = 2000
        midpoint = (decimal.Decimal(x) + decimal.Decimal(math.nextafter(x, INF))) / 2
        text = format(midpoint, "f")
    nudge = draw(st.sampled_from(["", "0000001", "9999999"]))
    text = text + ("" if "." in text else ".") + nudge if nudge else text
    return text


@settings(max_examples=600, deadline=None)
@given(near_halfway(), st.sampled_from([",", "auto"]))
def test_comma_rounds_as_the_point(text, mark):
    # Long fractions, where the rounding depends on digits far after the mark.
    if mark == "auto" and len(text.partition(".")[2]) == 3:
        return  # read as a group
    expected = tumbol.parse(text)
    assert same(parse_value(text.replace(".", ","), decimal=mark, scale="none"), expected)
    if mark == "auto":
        assert same(parse_value(text, decimal=mark, scale="none"), expected)


def as_float(value):
    return math.nan if value is None else float(value)


def same_floats(got, want):
    """Bit for bit: a zero's sign and a NaN's payload count."""
    return same_bits(got, want)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.one_of(st.text(ALPHABET, max_size=20), st.none(), st.integers(-9, 9))), OPTIONS)
def test_column_is_its_values(cells, options):
    want = [as_float(parse_value(cell, **options)) for cell in cells]
    assert same_floats(list(parse_column(cells, **options)), want)
    texts = [cell if isinstance(cell, str) else "" for cell in cells]
    text_want = [as_float(parse_value(t, **options)) for t in texts]
    # NumPy drops trailing NULs from each item, so the cells are compared as NumPy keeps them.
    kept = [t.rstrip("\x00") for t in texts]
    kept_want = [as_float(parse_value(t, **options)) for t in kept]
    assert same_floats(list(parse_column(np.array(kept, dtype=str), **options)), kept_want)
    pa = sys.modules.get("pyarrow")
    if pa is None:
        try:
            import pyarrow as pa
        except ImportError:
            return
    column = parse_column(pa.array(texts, type=pa.string()), **options)
    assert same_floats([as_float(v) for v in column.to_pylist()], text_want)


# Under any options, short byte cells take a vector reader that reads sixteen bytes at once
# (past a short cell, into the next one of an Arrow column) and hands a cell with a sign, a
# possible group space or scale word to the full conversion. Texts of the characters the
# options look at, on either side of that size.
SCREENED = st.sampled_from(
    list("0123456789") * 3
    + list(".,") * 2
    + [" ", "\u00a0", "\u202f", "\u2009", "'", "\u2019"]
    + list("-()") * 3
    + ["\u2212", "\u2013", "$", "\u20ac"]
    + list("kKmMbBtT")
    + list("xhousand")
    + list("eE+")
    + list("EUR/")
    + ["\u066b", "\u066c", "\u2e41", "\u200f", "\u0661", "\u00ab"]
)
SCREENED_TEXTS = st.one_of(
    st.text(SCREENED, max_size=24),
    # Cells of 17 to 32 bytes, read from all their lanes, and a few past them; and text with
    # several numbers, the first grouped by a space, a mark or neither.
    st.text(SCREENED, min_size=14, max_size=36),
    st.builds(
        "".join,
        st.tuples(
            st.text(st.sampled_from("abc xyz:$"), max_size=10),
            st.text(st.sampled_from("0123456789"), min_size=1, max_size=4),
            st.sampled_from([" ", "\u00a0", "'", ",", ".", " and "]),
            st.text(st.sampled_from("0123456789"), min_size=1, max_size=4),
            st.sampled_from(["", ",5", ".25", " now ", " x ", " - "]),
            st.text(st.sampled_from("0123456789.,k "), max_size=10),
        ),
    ),
    # A signed amount, on its own or after enough text to end near the sixteenth byte.
    st.builds(
        "".join,
        st.tuples(
            st.text(st.sampled_from("0123456789 x$"), max_size=20),
            st.sampled_from(
                ["(", "-", "\u2212", "$ (", "(\u20ac", "x-", " - ", "EUR-", "(USD ", "B/.", "x"]
            ),
            st.text(st.sampled_from("0123456789.,"), min_size=1, max_size=8),
            st.sampled_from(
                [")", " )", "", "k)", " thousand)", "\u20ac)", "-", " USD)", " -", "x)", "\u066b5"]
            ),
            st.text(SCREENED, max_size=4),
        ),
    ),
)


@settings(max_examples=500, deadline=None)
@given(
    st.lists(SCREENED_TEXTS, max_size=12),
    st.one_of(
        st.just(with_tumbol_rules({"sign": True})),
        st.just(with_tumbol_rules({"sign": True, "scale": "suffix"})),
        st.just({}),
        OPTIONS,
    ),
)
def test_screened_cells_read_as_their_values(cells, options):
    pa = pytest.importorskip("pyarrow")
    want = [as_float(parse_value(cell, **options)) for cell in cells]
    assert same_floats(list(parse_column(cells, **options)), want)
    column = parse_column(pa.array(cells, type=pa.string()), **options)
    assert same_floats([as_float(v) for v in column.to_pylist()], want)
    # Signs in the bytes after each cell, where a cell read sixteen bytes at once must not
    # see them; and each cell alone, with nothing readable after it.
    tail = "-(" * 8
    followed = parse_column(pa.array(cells + [tail], type=pa.string()), **options)
    tail_want = as_float(parse_value(tail, **options))
    assert same_floats([as_float(v) for v in followed.to_pylist()], [*want, tail_want])
    for cell, wanted in zip(cells, want, strict=True):
        alone = parse_column(pa.array([cell], type=pa.string()), **options)
        assert same_floats([as_float(v) for v in alone.to_pylist()], [wanted])


def other_kinds(cells):
    """The cells as each kind of column not read above: its name, the column, and how its
    result reads as floats. Views and large offsets take block readers of their own, and
    object and StringDType arrays gatherers of their own."""
    pa = pytest.importorskip("pyarrow")

    def arrow(result):
        return [as_float(v) for v in result.to_pylist()]

    yield "large_string", pa.array(cells, type=pa.large_string()), arrow
    yield "string_view", pa.array(cells, type=pa.string_view()), arrow
    halves = [cells[: len(cells) // 2], cells[len(cells) // 2 :]]
    yield "chunked", pa.chunked_array(halves, type=pa.string()), arrow
    yield "object", np.array(cells, dtype=object), list
    string_dtype = getattr(getattr(np, "dtypes", None), "StringDType", None)
    if string_dtype is not None:
        yield "StringDType", np.array(cells, dtype=string_dtype()), list


@settings(max_examples=200, deadline=None)
@given(st.lists(SCREENED_TEXTS, max_size=12), st.one_of(st.just({}), OPTIONS))
def test_every_kind_of_column_reads_the_cells_alike(cells, options):
    want = [as_float(parse_value(cell, **options)) for cell in cells]
    for kind, column, floats in other_kinds(cells):
        assert same_floats(floats(parse_column(column, **options)), want), kind


# The corpus of real-world texts: the module reads each as the model does, and the
# automatic decimal mark with suffix scaling reads nearly all prices right.

CORPUS = Path(__file__).with_name("real_world.tsv")


def corpus_rows():
    with CORPUS.open(encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))


def test_corpus_matches_model():
    for row in corpus_rows():
        for mark in DECIMALS:
            for scale in SCALES:
                for sign, digits, exponent, strict in [
                    (False, "ascii", False, False),
                    (True, "ascii", True, False),
                    (True, "ascii", True, True),
                    (True, "any", False, False),
                    (True, "any", True, True),
                ]:
                    options = {
                        "decimal": mark,
                        "scale": scale,
                        "sign": sign,
                        "digits": digits,
                        "exponent": exponent,
                        "strict": strict,
                    }
                    text = row["text"]
                    assert same(parse_value(text, **options), model_value(text, **options)), (
                        text,
                        options,
                    )


@pytest.mark.parametrize(
    "options",
    [
        TUMBOL_RULES,
        with_tumbol_rules({"sign": True}),
        with_tumbol_rules({"decimal": ","}),
        {},
        {"decimal": "auto", "scale": "suffix", "sign": False, "exponent": False},
    ],
)
def test_corpus_column_is_its_values(options):
    # Most of the corpus's texts are longer than sixteen bytes, which columns read from two
    # vectors or from sixteen bytes around the run: as a list and as an Arrow column, each
    # cell reads as on its own.
    texts = [row["text"] for row in corpus_rows()]
    want = [as_float(parse_value(text, **options)) for text in texts]
    assert same_floats(list(parse_column(texts, **options)), want)
    pa = pytest.importorskip("pyarrow")
    column = parse_column(pa.array(texts, type=pa.string()), **options)
    assert same_floats([as_float(v) for v in column.to_pylist()], want)


def test_corpus_prices_read_right():
    prices = [row for row in corpus_rows() if row["kind"] == "price"]
    right = [
        row
        for row in prices
        if parse_value(row["text"], decimal="auto", scale="suffix", sign=False, exponent=False)
        == float(row["expected"])
    ]
    assert len(right) >= 0.97 * len(prices), sorted(
        {r["text"] for r in prices} - {r["text"] for r in right}
    )


# The option types: mypy accepts correct use and catches misuse.

TYPING = Path(__file__).with_name("typing")


def run_mypy(tmp_path, cache, path):
    pytest.importorskip("mypy", reason="the typing checks need mypy (pip install '.[typing]')")
    from type_checkers import mypy

    return mypy(tmp_path, cache, "--strict", str(path))


@pytest.mark.typing
def test_option_types_accept_correct_use(tmp_path, mypy_cache):
    result = run_mypy(tmp_path, mypy_cache, TYPING / "options_usage.py")
    assert result.returncode == 0, result.stdout + result.stderr
    import runpy

    runpy.run_path(str(TYPING / "options_usage.py"))


@pytest.mark.typing
def test_option_types_catch_misuse(tmp_path, mypy_cache):
    from type_checkers import marked_errors, mypy_errors

    path = TYPING / "options_misuse.py"
    result = run_mypy(tmp_path, mypy_cache, path)
    assert mypy_errors(result) == marked_errors(path), result.stdout
