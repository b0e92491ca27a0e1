"""Malformed Arrow structures: a clear ValueError or TypeError, every structure released once."""

from __future__ import annotations

import math
import struct

import pytest
from arrow_structs import (
    ArrayProducer,
    Builder,
    StreamProducer,
    offsets32,
    utf8_array,
)
from tumbol_columns import ParsedColumn, _native, parse_column


def run(builder: Builder, schema, array):
    producer = ArrayProducer(
        builder.capsule(schema, b"arrow_schema"), builder.capsule(array, b"arrow_array")
    )
    return parse_column(producer)


def values_of(column: ParsedColumn) -> list[float | None]:
    raw = memoryview(column).cast("B").cast("d").tolist()
    return [None if math.isnan(v) else v for v in raw]


def test_well_formed_array_converts_and_releases_once():
    builder = Builder()
    schema, array = utf8_array(builder, ["$1,234.50", "n/a", "2.5k"])
    column = run(builder, schema, array)
    assert isinstance(column, ParsedColumn)
    assert values_of(column) == [1234.5, None, 2500.0]
    assert column.null_count == 1
    assert builder.released() == {"schema": 1, "array": 1}


def view(length: int, *, inline: bytes = b"", buffer: int = 0, offset: int = 0) -> bytes:
    if length <= 12:
        return struct.pack("<i", length) + inline.ljust(12, b"\0")
    return struct.pack("<i4sii", length, b"\0" * 4, buffer, offset)


def malformed_cases():
    """(id, build(builder) -> (schema, array), exception, message fragment)"""

    def plain(**kwargs):
        def build(b):
            return utf8_array(b, ["1", "22", "333"], **kwargs)

        return build

    def with_buffers(make):
        def build(b):
            return b.schema(b"u"), make(b)

        return build

    offsets = offsets32([0, 1, 3, 6])
    yield "negative length", plain(), ValueError, None
    yield (
        "negative length",
        with_buffers(lambda b: b.array(-1, [None, b.buffer(offsets), b.buffer(b"122333")])),
        ValueError,
        "length -1",
    )
    yield (
        "negative offset",
        with_buffers(
            lambda b: b.array(1, [None, b.buffer(offsets), b.buffer(b"122333")], offset=-2)
        ),
        ValueError,
        "offset -2",
    )
    yield (
        "too few buffers",
        with_buffers(lambda b: b.array(3, [None, b.buffer(offsets)])),
        ValueError,
        "2 buffers where 3",
    )
    yield (
        "missing offsets",
        with_buffers(lambda b: b.array(3, [None, None, b.buffer(b"122333")])),
        ValueError,
        "offsets buffer is missing",
    )
    yield (
        "offsets decrease",
        with_buffers(
            lambda b: b.array(3, [None, b.buffer(offsets32([0, 4, 3, 6])), b.buffer(b"122333")])
        ),
        ValueError,
        "offsets are out of order at cell 1",
    )
    yield (
        "offsets past the last",
        with_buffers(
            lambda b: b.array(2, [None, b.buffer(offsets32([0, 9, 3])), b.buffer(b"123")])
        ),
        ValueError,
        "offsets are out of order at cell 0",
    )
    # Past the first 64 cells, and from an array offset, so that the fault lies in a later
    # block of cells than the first; the first faulty cell is named, whatever follows it.
    ends = list(range(301))
    ends[150] = 140  # cell 149 ends before it starts
    ends[200] = 10**6  # cell 199 ends past the last offset
    yield (
        "offsets decrease after many cells",
        with_buffers(
            lambda b: b.array(
                280, [None, b.buffer(offsets32(ends)), b.buffer(b"1" * 300)], offset=20
            )
        ),
        ValueError,
        "offsets are out of order at cell 129 of chunk 0",
    )
    yield (
        "offsets past the last after many cells",
        with_buffers(
            lambda b: b.array(
                120, [None, b.buffer(offsets32(ends)), b.buffer(b"1" * 300)], offset=180
            )
        ),
        ValueError,
        "offsets are out of order at cell 19 of chunk 0",
    )
    # A cell that ends past the last offset as the last of its block, with no decrease among
    # the block's offsets: only the bound of the block's check sees it, before any cell of the
    # block is read a million bytes past the data.
    past = list(range(201))
    past[64] = 10**6
    yield (
        "offsets past the last at a block's end",
        with_buffers(
            lambda b: b.array(200, [None, b.buffer(offsets32(past)), b.buffer(b"1" * 200)])
        ),
        ValueError,
        "offsets are out of order at cell 63 of chunk 0",
    )
    yield (
        "negative first offset",
        with_buffers(
            lambda b: b.array(3, [None, b.buffer(offsets32([-5, 1, 3, 6])), b.buffer(b"1")])
        ),
        ValueError,
        "negative offset -5",
    )
    yield (
        "nulls without a bitmap",
        with_buffers(
            lambda b: b.array(3, [None, b.buffer(offsets), b.buffer(b"122333")], null_count=1)
        ),
        ValueError,
        "no validity buffer",
    )
    yield (
        "null count above length",
        with_buffers(
            lambda b: b.array(
                3, [b.buffer(b"\x07"), b.buffer(offsets), b.buffer(b"1")], null_count=4
            )
        ),
        ValueError,
        "null count 4",
    )
    yield (
        "missing data",
        with_buffers(lambda b: b.array(3, [None, b.buffer(offsets), None])),
        ValueError,
        "data buffer is missing",
    )

    def views(cells: bytes, buffers: list[int | None]):
        def build(b):
            count = len(cells) // 16
            return b.schema(b"vu"), b.array(count, [None, b.buffer(cells), *buffers])

        return build

    def sizes(*values: int) -> bytes:
        return struct.pack(f"<{len(values)}q", *values)

    long_text = b"1234567890123456"
    yield (
        "view buffer index",
        lambda b: views(view(16, buffer=1), [b.buffer(long_text), b.buffer(sizes(16))])(b),
        ValueError,
        "buffer that does not exist at cell 0",
    )
    yield (
        "view buffer index negative",
        lambda b: views(view(16, buffer=-1), [b.buffer(long_text), b.buffer(sizes(16))])(b),
        ValueError,
        "buffer that does not exist at cell 0",
    )
    yield (
        "view past its buffer",
        lambda b: views(
            view(5, inline=b"12345") + view(16, offset=1),
            [b.buffer(long_text), b.buffer(sizes(16))],
        )(b),
        ValueError,
        "outside its buffer at cell 1",
    )
    yield (
        # Twelve bytes are the most a view holds inline: the cell-by-cell search for the fault
        # must read the first view's text as such, not as a buffer index and offset.
        "view past its buffer after twelve inline bytes",
        lambda b: views(
            view(12, inline=b"9" * 12) + view(16, offset=1),
            [b.buffer(long_text), b.buffer(sizes(16))],
        )(b),
        ValueError,
        "outside its buffer at cell 1",
    )
    yield (
        "view negative length",
        lambda b: views(view(-3), [b.buffer(sizes())])(b),
        ValueError,
        "negative length",
    )
    yield (
        "view negative length in a later block",
        lambda b: views(view(1, inline=b"7") * 130 + view(-3), [b.buffer(sizes())])(b),
        ValueError,
        "negative length at cell 130",
    )
    yield (
        "view into a missing buffer",
        lambda b: views(view(16, offset=4096), [None, b.buffer(sizes(1 << 20))])(b),
        ValueError,
        "outside its buffer at cell 0",
    )
    yield (
        "view sizes missing",
        lambda b: views(view(16), [b.buffer(long_text), None])(b),
        ValueError,
        "sizes of the view buffers",
    )
    yield (
        "view negative buffer size",
        lambda b: views(view(1, inline=b"1"), [b.buffer(long_text), b.buffer(sizes(-1))])(b),
        ValueError,
        "negative size",
    )

    def dictionary(index_format: bytes, indices: bytes, count: int, *, with_values: bool = True):
        def build(b):
            values_schema, values = utf8_array(b, ["1", "2k"], name="dictionary")
            schema = b.schema(index_format, dictionary=values_schema)
            array = b.array(
                count, [None, b.buffer(indices)], dictionary=values if with_values else None
            )
            return schema, array

        return build

    yield (
        "dictionary index too large",
        dictionary(b"i", struct.pack("<3i", 0, 1, 2), 3),
        ValueError,
        "dictionary index is out of range at cell 2",
    )
    yield (
        "dictionary index negative",
        dictionary(b"c", struct.pack("<2b", 1, -1), 2),
        ValueError,
        "dictionary index is out of range at cell 1",
    )
    yield (
        "unsigned index above int64",
        dictionary(b"L", struct.pack("<Q", 2**63), 1),
        ValueError,
        "out of range",
    )
    yield (
        "dictionary missing",
        dictionary(b"i", struct.pack("<i", 0), 1, with_values=False),
        ValueError,
        "dictionary is missing",
    )
    yield (
        "float indices",
        dictionary(b"g", struct.pack("<d", 0), 1),
        ValueError,
        "not an integer type",
    )
    yield (
        "no format string",
        lambda b: (lambda s, a: (setattr(s, "format", None) or s, a))(*utf8_array(b, ["1"])),
        ValueError,
        "no format string",
    )
    yield (
        "timestamp",
        lambda b: (b.schema(b"tsu:UTC"), b.array(1, [None, b.buffer(b"\0" * 8)])),
        TypeError,
        "timestamp (format string 'tsu:UTC')",
    )
    yield (
        "fixed-size binary",
        lambda b: (b.schema(b"w:1"), b.array(1, [None, b.buffer(b"1")])),
        TypeError,
        "fixed_size_binary",
    )
    yield "unknown format", lambda b: (b.schema(b"?!"), b.array(0, [])), TypeError, "unknown"

    def decimal(format_: bytes, buffers=None):
        def build(b):
            data = [None, b.buffer(b"\0" * 64)] if buffers is None else buffers(b)
            return b.schema(format_), b.array(2, data)

        return build

    # Decimal format strings: precision and scale, and a width of 32, 64, 128 or 256 bits
    # whose digits hold the precision.
    for format_ in [
        b"d:",
        b"d:5",
        b"d:5,",
        b"d:5,2,",
        b"d:,2",
        b"d:5,2,128,",
        b"d:0,2",
        b"d:-3,2",
        b"d:39,2",
        b"d:10,2,32",
        b"d:19,2,64",
        b"d:77,2,256",
        b"d:5,2,48",
        b"d:5,2,1e2",
        b"d:5,x",
        b"d:5,2147483648",
        b"d:5,-2147483649",
        b"d: 5,2",
    ]:
        yield (
            f"decimal format {format_.decode()!r}",
            decimal(format_),
            ValueError,
            f"decimal format string '{format_.decode()}'",
        )
    yield (
        "decimal values missing",
        decimal(b"d:5,2", lambda b: [None, None]),
        ValueError,
        "values buffer is missing",
    )
    yield (
        "decimal with three buffers",
        decimal(b"d:5,2,64", lambda b: [None, b.buffer(b"\0" * 16), b.buffer(b"")]),
        ValueError,
        "3 buffers where 2 are expected",
    )
    yield (
        "null with two buffers",
        lambda b: (b.schema(b"n"), b.array(2, [None, None], null_count=2)),
        ValueError,
        "2 buffers where at most 1 are expected",
    )
    yield (
        "dictionary of malformed decimals",
        lambda b: (
            b.schema(b"i", dictionary=b.schema(b"d:99,1", name="dictionary")),
            b.array(
                1,
                [None, b.buffer(struct.pack("<i", 0))],
                dictionary=b.array(1, [None, b.buffer(b"\0" * 16)], name="dictionary"),
            ),
        ),
        ValueError,
        "decimal format string 'd:99,1'",
    )


CASES = [case for case in malformed_cases() if case[3] is not None]


@pytest.mark.parametrize(
    ("build", "error", "message"), [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_malformed_array_raises_and_releases_once(build, error, message):
    builder = Builder()
    schema, array = build(builder)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        run(builder, schema, array)
    # Only the top structures are released by their consumer; a dictionary goes with its parent.
    assert builder.released() == {"schema": 1, "array": 1}


def test_released_array_in_a_capsule():
    builder = Builder()
    schema, array = utf8_array(builder, ["1"])
    array.release = type(array.release)()
    with pytest.raises(ValueError, match="released structure"):
        run(builder, schema, array)
    assert builder.released() == {"schema": 1}


def test_wrong_capsule_names():
    builder = Builder()
    schema, array = utf8_array(builder, ["1"])
    producer = ArrayProducer(
        builder.capsule(array, b"arrow_array"), builder.capsule(schema, b"arrow_schema")
    )
    with pytest.raises(ValueError, match="arrow_schema"):
        parse_column(producer)
    del producer
    # Neither was taken over: each capsule releases its own structure.
    assert builder.released() == {"schema": 1, "array": 1}


def test_offset_and_nulls_are_honoured():
    builder = Builder()
    validity = bytes([0b11010101])
    schema, array = utf8_array(builder, ["9", "1", "x", "3k", "4", "5", "6", "7"], null_count=2)
    array.buffers[0] = builder.buffer(validity)
    array.offset = 2
    array.length = 5
    assert values_of(run(builder, schema, array)) == [None, None, 4.0, None, 6.0]


def test_stream_failure_releases_everything_once():
    builder = Builder()
    schema, first = utf8_array(builder, ["1", "2"], name="first")
    _, second = utf8_array(builder, ["3"], name="second")
    with pytest.raises(ValueError, match="planted failure"):
        parse_column(StreamProducer(builder.stream(schema, [first, second], fail_at=1)))
    assert builder.released() == {"schema": 1, "first": 1, "stream": 1}


def test_stream_of_chunks_converts_and_releases_once():
    builder = Builder()
    schema, first = utf8_array(builder, ["1", "2k"], name="first")
    _, second = utf8_array(builder, ["$3.5"], name="second")
    _, empty = utf8_array(builder, [], name="empty")
    column = parse_column(StreamProducer(builder.stream(schema, [first, empty, second])))
    assert values_of(column) == [1.0, 2000.0, 3.5]
    assert column.chunk_lengths == (2, 0, 1)
    assert builder.released() == {"schema": 1, "first": 1, "empty": 1, "second": 1, "stream": 1}


def test_malformed_chunk_in_a_stream():
    builder = Builder()
    schema, first = utf8_array(builder, ["1"], name="first")
    second = builder.array(
        2, [None, builder.buffer(offsets32([0, 2, 1])), builder.buffer(b"12")], name="second"
    )
    with pytest.raises(ValueError, match="offsets are out of order at cell 0 of chunk 1"):
        parse_column(StreamProducer(builder.stream(schema, [first, second])))
    assert builder.released() == {"schema": 1, "first": 1, "second": 1, "stream": 1}


# Every way out of the array and stream imports, each structure released once (by the importer
# or, where it took nothing over, by its capsule) and never with an exception set.


def array_capsules(builder: Builder, array_name: bytes = b"arrow_array"):
    schema, array = utf8_array(builder, ["1", "2k"])
    return builder.capsule(schema, b"arrow_schema"), builder.capsule(array, array_name)


def stream_of(builder: Builder, schema_format: bytes = b"u", **kwargs):
    _, first = utf8_array(builder, ["1", "2k"], name="first")
    _, second = utf8_array(builder, ["x", "$3"], name="second")
    return builder.stream(builder.schema(schema_format), [first, second], **kwargs)


def bad_second_chunk(builder: Builder, length: int, ends: list[int]):
    _, first = utf8_array(builder, ["1"], name="first")
    second = builder.array(
        length, [None, builder.buffer(offsets32(ends)), builder.buffer(b"1" * 200)], name="second"
    )
    return builder.stream(builder.schema(b"u"), [first, second])


def dictionary_schema_stream(builder: Builder):
    values = builder.schema(b"u", name="dictionary")
    return builder.stream(builder.schema(b"g", dictionary=values), [])


def no_format_stream(builder: Builder):
    schema = builder.schema(b"u")
    schema.format = None
    return builder.stream(schema, [])


ERROR_EXITS = [
    # (id, call(builder), exception, message, releases)
    (
        "array: wrong argument count",
        lambda b: _native.parse_arrow_array(*array_capsules(b), 0),
        TypeError,
        "takes 4 arguments",
        {"schema": 1, "array": 1},
    ),
    (
        "array: array capsule misnamed",
        lambda b: _native.parse_arrow_array(*array_capsules(b, b"arrow_schema"), 0, 0),
        ValueError,
        "named 'arrow_array'",
        {"schema": 1, "array": 1},
    ),
    (
        "array: threads not an int",
        lambda b: _native.parse_arrow_array(*array_capsules(b), "x", 0),
        TypeError,
        "integer",
        {"schema": 1, "array": 1},
    ),
    (
        "array: unknown rules",
        lambda b: _native.parse_arrow_array(*array_capsules(b), 0, 1_000_000),
        ValueError,
        "no reading rules have the code 1000000",
        {"schema": 1, "array": 1},
    ),
    (
        "array: first unknown rules code",
        lambda b: _native.parse_arrow_array(*array_capsules(b), 0, 288),
        ValueError,
        "no reading rules have the code 288",
        {"schema": 1, "array": 1},
    ),
    (
        "stream: capsule misnamed",
        lambda b: _native.parse_arrow_stream(
            b.capsule(utf8_array(b, ["1"])[1], b"arrow_array"), 0, 0
        ),
        ValueError,
        "named 'arrow_array_stream'",
        {"array": 1},
    ),
    (
        "stream: threads not an int",
        lambda b: _native.parse_arrow_stream(stream_of(b), "x", 0),
        TypeError,
        "integer",
        {"stream": 1},
    ),
    (
        "stream: unknown rules",
        lambda b: _native.parse_arrow_stream(stream_of(b), 0, -1),
        ValueError,
        "no reading rules have the code -1",
        {"stream": 1},
    ),
    (
        "stream: no get_next",
        lambda b: parse_column(StreamProducer(stream_of(b, without="get_next"))),
        ValueError,
        "a callback is missing",
        {"stream": 1},
    ),
    (
        "stream: get_schema fails",
        lambda b: parse_column(StreamProducer(stream_of(b, fail_schema=True))),
        ValueError,
        r"its schema \(error 22: planted failure\)",
        {"stream": 1},
    ),
    (
        "stream: schema refused",
        lambda b: parse_column(StreamProducer(stream_of(b, b"tsu:UTC"))),
        TypeError,
        "timestamp",
        {"schema": 1, "stream": 1},
    ),
    (
        "stream: schema without a format",
        lambda b: parse_column(StreamProducer(no_format_stream(b))),
        ValueError,
        "no format string",
        {"schema": 1, "stream": 1},
    ),
    (
        "stream: dictionary indices refused",
        lambda b: parse_column(StreamProducer(dictionary_schema_stream(b))),
        ValueError,
        "not an integer type",
        {"schema": 1, "stream": 1},
    ),
    (
        "stream: get_next fails at once",
        lambda b: parse_column(StreamProducer(stream_of(b, fail_at=0))),
        ValueError,
        r"next array \(error 5: planted failure\)",
        {"schema": 1, "stream": 1},
    ),
    (
        "stream: second chunk refused",
        lambda b: parse_column(StreamProducer(bad_second_chunk(b, -1, [0]))),
        ValueError,
        "length -1",
        {"schema": 1, "first": 1, "second": 1, "stream": 1},
    ),
    (
        "stream: fault in a cell of the second chunk",
        lambda b: parse_column(
            StreamProducer(bad_second_chunk(b, 100, [*range(70), 5, *range(71, 101)]))
        ),
        ValueError,
        "offsets are out of order at cell 69 of chunk 1",
        {"schema": 1, "first": 1, "second": 1, "stream": 1},
    ),
]


@pytest.mark.parametrize(
    ("call", "error", "message", "releases"),
    [case[1:] for case in ERROR_EXITS],
    ids=[case[0] for case in ERROR_EXITS],
)
def test_error_exits_release_each_structure_once(call, error, message, releases):
    builder = Builder()
    with pytest.raises(error, match=message):
        call(builder)
    assert builder.released() == releases
