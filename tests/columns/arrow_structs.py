"""Hand-built Arrow C structures, for feeding parse_column what no library would produce.

Each structure's release callback counts its calls, so a test can check that the importer
releases every structure it took over exactly once:

- the callbacks leave themselves in `release` rather than clearing it, so that a second call
  through the same structure is counted instead of skipped (a consumer never looks at a
  structure again once it has released it, so a correct one cannot tell);
- each capsule has a destructor that, as a library's capsules do, releases the structure in
  it unless a consumer took it over; a consumer that moves a structure out without marking the
  capsule's copy released has it released twice, and `Builder.released()` sees that;
- each callback asks the interpreter, as C code would, whether an exception is set when it
  runs, and counts such a call apart: a producer's callback may run Python code, which must
  never see the exception of a failing call.
"""

from __future__ import annotations

import ctypes
import gc
import weakref
from collections import Counter


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


# The release callbacks take a plain address: ctypes builds a POINTER argument by calling its
# type, which fails while an exception is set, so the callback would never run to say so.
SchemaRelease = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
ArrayRelease = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
GetSchema = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema)
)
GetNext = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray)
)
GetLastError = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))
StreamRelease = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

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

CapsuleDestructor = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, CapsuleDestructor]
_capsule_name = ctypes.pythonapi.PyCapsule_GetName
_capsule_name.restype = ctypes.c_char_p
_capsule_name.argtypes = [ctypes.c_void_p]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_error_occurred = ctypes.pythonapi.PyErr_Occurred
_error_occurred.restype = ctypes.c_void_p
_error_occurred.argtypes = []


def exception_pending() -> bool:
    """Whether an exception is set, as PyErr_Occurred() tells C code."""
    try:
        return _error_occurred() is not None
    except BaseException:
        # ctypes raises an exception that is set after a call of the C API as that call's own,
        # so one set before the call surfaces here, and is gone once caught.
        return True


# The structure in each live capsule, by the capsule's address, with its builder: the
# structure (and through it its callbacks) is kept alive until the capsule's destructor has
# run, whenever that is. Nothing here refers to a builder but weakly, so that a builder, its
# capsules and then these entries go as soon as a test drops it.
_in_capsules: dict[int, tuple[weakref.ref[Builder], ctypes.Structure]] = {}


def _counting(kind, counter: Counter[str], name: str):
    """A release callback of type `kind` that counts its calls in `counter`."""

    def release(_address: int) -> None:
        pending = exception_pending()
        counter[f"{name} (exception pending)" if pending else name] += 1

    return kind(release)


def _free_capsule(
    capsule: int, held=_in_capsules, pointer=_capsule_pointer, name=_capsule_name
) -> None:
    # The address, not the object: the capsule is being freed. What it needs is bound here, as
    # a capsule may outlive this module's globals at the interpreter's exit.
    entry = held.pop(capsule, None)
    if entry is not None and entry[1].release:
        entry[1].release(pointer(capsule, name(capsule)))  # nobody took it over


# Never freed: a capsule may call its destructor as late as the interpreter's exit.
_free_capsule = CapsuleDestructor(_free_capsule)
ctypes.pythonapi.Py_IncRef(ctypes.py_object(_free_capsule))


class Builder:
    """Makes structures whose memory it keeps alive and whose releases it counts by name."""

    def __init__(self) -> None:
        self.releases: Counter[str] = Counter()
        self._keep: list[object] = []
        self._capsules: list[object] = []

    def released(self) -> Counter[str]:
        """Every release so far, counted by structure name, once every capsule made here has
        been freed; a release that ran with an exception set counts as «NAME (exception
        pending)». The capsules must not be referred to from anywhere else by then."""
        self._capsules.clear()
        gc.collect()
        alive = [c for c, (builder, _) in _in_capsules.items() if builder() is self]
        assert not alive, "capsules of this builder are still referred to"
        return self.releases

    def keep(self, value):
        self._keep.append(value)
        return value

    def buffer(self, data: bytes) -> int:
        block = self.keep(ctypes.create_string_buffer(data, len(data) + 1))
        return ctypes.addressof(block)

    # Each callback counts its calls and stays in place (see the module's description).
    def _schema_release(self, name: str):
        return self.keep(_counting(SchemaRelease, self.releases, name))

    def _array_release(self, name: str):
        return self.keep(_counting(ArrayRelease, self.releases, name))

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
        """A capsule of `structure` that releases it when freed unless a consumer took it over;
        kept until `released()`."""
        capsule = _capsule_new(ctypes.addressof(structure), name, _free_capsule)
        _in_capsules[id(capsule)] = (weakref.ref(self), structure)
        self._capsules.append(capsule)
        return capsule

    def stream(
        self,
        schema: ArrowSchema,
        arrays: list[ArrowArray],
        *,
        fail_at: int | None = None,
        fail_schema: bool = False,
        without: str = "",
    ):
        """The capsule of a stream of `arrays`; get_next fails at array `fail_at`, get_schema
        fails with `fail_schema`, and the callback named `without` is left out."""
        stream = self.keep(ArrowArrayStream())
        position = [0]

        def get_schema(_stream, out):
            if fail_schema:
                return 22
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

        stream.get_schema = self.keep(GetSchema(get_schema))
        stream.get_next = self.keep(GetNext(get_next))
        message = self.buffer(b"planted failure")
        stream.get_last_error = self.keep(GetLastError(lambda _stream: message))
        stream.release = self.keep(_counting(StreamRelease, self.releases, "stream"))
        if without:
            setattr(stream, without, type(getattr(stream, without))())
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
