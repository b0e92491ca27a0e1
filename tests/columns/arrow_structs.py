"""Hand-built Arrow C structures, for feeding parse_column what no library would produce.

Each structure's release callback counts its calls, so a test can check that the importer
releases every structure it took over exactly once.
"""

from __future__ import annotations

import ctypes
from collections import Counter


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


SchemaRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ArrayRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
GetSchema = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema)
)
GetNext = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray)
)
GetLastError = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
StreamRelease = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.c_void_p),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", SchemaRelease),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.c_void_p),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ArrayRelease),
    ("private_data", ctypes.c_void_p),
]
ArrowArrayStream._fields_ = [
    ("get_schema", GetSchema),
    ("get_next", GetNext),
    ("get_last_error", GetLastError),
    ("release", StreamRelease),
    ("private_data", ctypes.c_void_p),
]

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class Builder:
    """Makes structures whose memory it keeps alive and whose releases it counts by name."""

    def __init__(self) -> None:
        self.releases: Counter[str] = Counter()
        self._keep: list[object] = []

    def keep(self, value):
        self._keep.append(value)
        return value

    def buffer(self, data: bytes) -> int:
        block = self.keep(ctypes.create_string_buffer(data, len(data) + 1))
        return ctypes.addressof(block)

    def _schema_release(self, name: str):
        def release(schema):
            self.releases[name] += 1
            schema.contents.release = SchemaRelease()

        return self.keep(SchemaRelease(release))

    def _array_release(self, name: str):
        def release(array):
            self.releases[name] += 1
            array.contents.release = ArrayRelease()

        return self.keep(ArrayRelease(release))

    def schema(
        self, format: bytes, dictionary: ArrowSchema | None = None, name: str = "schema"
    ) -> ArrowSchema:
        schema = self.keep(ArrowSchema())
        schema.format = format
        schema.name = b""
        schema.flags = 2
        if dictionary is not None:
            schema.dictionary = ctypes.pointer(dictionary)
        schema.release = self._schema_release(name)
        return schema

    def array(
        self,
        length: int,
        buffers: list[int | None],
        *,
        null_count: int = 0,
        offset: int = 0,
        dictionary: ArrowArray | None = None,
        name: str = "array",
    ) -> ArrowArray:
        array = self.keep(ArrowArray())
        array.length = length
        array.null_count = null_count
        array.offset = offset
        array.n_buffers = len(buffers)
        pointers = self.keep((ctypes.c_void_p * max(1, len(buffers)))(*buffers))
        array.buffers = ctypes.cast(pointers, ctypes.POINTER(ctypes.c_void_p))
        if dictionary is not None:
            array.dictionary = ctypes.pointer(dictionary)
        array.release = self._array_release(name)
        return array

    def capsule(self, structure, name: bytes):
        return _capsule_new(ctypes.addressof(structure), name, None)

    def stream(self, schema: ArrowSchema, arrays: list[ArrowArray], *, fail_at: int | None = None):
        stream = self.keep(ArrowArrayStream())
        position = [0]

        def get_schema(_stream, out):
            ctypes.memmove(out, ctypes.addressof(schema), ctypes.sizeof(ArrowSchema))
            schema.release = SchemaRelease()  # moved out: the consumer releases it
            return 0

        def get_next(_stream, out):
            if fail_at is not None and position[0] == fail_at:
                return 5
            if position[0] == len(arrays):
                ctypes.memset(out, 0, ctypes.sizeof(ArrowArray))
                return 0
            array = arrays[position[0]]
            position[0] += 1
            ctypes.memmove(out, ctypes.addressof(array), ctypes.sizeof(ArrowArray))
            array.release = ArrayRelease()
            return 0

        def release(pointer):
            self.releases["stream"] += 1
            pointer.contents.release = StreamRelease()

        stream.get_schema = self.keep(GetSchema(get_schema))
        stream.get_next = self.keep(GetNext(get_next))
        message = self.buffer(b"planted failure")
        stream.get_last_error = self.keep(GetLastError(lambda _stream: message))
        stream.release = self.keep(StreamRelease(release))
        return self.capsule(stream, b"arrow_array_stream")


class ArrayProducer:
    """An Arrow producer of one array, as parse_column sees any library's."""

    def __init__(self, schema_capsule, array_capsule) -> None:
        self._capsules = (schema_capsule, array_capsule)

    def __arrow_c_array__(self, requested_schema=None):
        return self._capsules


class StreamProducer:
    def __init__(self, stream_capsule) -> None:
        self._capsule = stream_capsule

    def __arrow_c_stream__(self, requested_schema=None):
        return self._capsule


def offsets32(values: list[int]) -> bytes:
    return b"".join(v.to_bytes(4, "little", signed=True) for v in values)


def utf8_array(builder: Builder, cells: list[str], **kwargs) -> tuple[ArrowSchema, ArrowArray]:
    data = b"".join(c.encode() for c in cells)
    ends = [0]
    for cell in cells:
        ends.append(ends[-1] + len(cell.encode()))
    array = builder.array(
        len(cells), [None, builder.buffer(offsets32(ends)), builder.buffer(data)], **kwargs
    )
    return builder.schema(b"u"), array
