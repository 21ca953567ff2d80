"""Arrow input for average and average_by: any object with the Arrow
PyCapsule interface (__arrow_c_stream__ or __arrow_c_array__: Polars,
pyarrow, DuckDB results...), read through the Arrow C data interface's
structs with cffi, without importing any of their packages.

Each series goes through QuendralStreamSegments (or ...Doubles for float64),
chunk after chunk on one state, so that a chunked stream gives the bits of
its values in one array. The values are read where the producer left them;
with skipna, the Arrow validity bitmap is the call's own (bit i describes
values[i], as Arrow's does from the array's offset)."""
import ctypes
from typing import Any, Dict, Hashable, List, Optional, Tuple

import numpy as np

from . import _library, _missing, _segments as _segmented

# The C data interface's three structs, as Arrow defines them (stable ABI).
_DECLARATIONS = """
struct ArrowSchema {
    const char *format; const char *name; const char *metadata; int64_t flags;
    int64_t n_children; struct ArrowSchema **children; struct ArrowSchema *dictionary;
    void (*release)(struct ArrowSchema *); void *private_data;
};
struct ArrowArray {
    int64_t length; int64_t null_count; int64_t offset; int64_t n_buffers; int64_t n_children;
    const void **buffers; struct ArrowArray **children; struct ArrowArray *dictionary;
    void (*release)(struct ArrowArray *); void *private_data;
};
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream *, struct ArrowSchema *out);
    int (*get_next)(struct ArrowArrayStream *, struct ArrowArray *out);
    const char *(*get_last_error)(struct ArrowArrayStream *);
    void (*release)(struct ArrowArrayStream *); void *private_data;
};
"""


def _declared():
    import cffi

    declared = cffi.FFI()
    declared.cdef(_DECLARATIONS)
    return declared


ffi = _declared()

# The capsule calls of the running Python, through a handle of our own so
# that the argument types set here are no one else's.
_api = ctypes.PyDLL(ctypes.pythonapi._name, handle=ctypes.pythonapi._handle)
_capsule_valid = _api.PyCapsule_IsValid
_capsule_valid.argtypes, _capsule_valid.restype = [ctypes.py_object, ctypes.c_char_p], ctypes.c_int
_capsule_pointer = _api.PyCapsule_GetPointer
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_capsule_pointer.restype = ctypes.c_void_p

FLOATS: Dict[bytes, np.dtype] = {b"f": np.dtype(np.float32), b"g": np.dtype(np.float64)}
# Fixed-width formats read as numbers (average_by's symbols and times):
# integers, floats, and the temporal types stored as integers.
_NUMBERS = {b"c": "i1", b"C": "u1", b"s": "i2", b"S": "u2", b"i": "i4", b"I": "u4", b"l": "i8",
            b"L": "u8", b"f": "f4", b"g": "f8", b"tdD": "i4", b"tdm": "i8", b"tts": "i4",
            b"ttm": "i4", b"ttu": "i8", b"ttn": "i8"}
_KNOWN = {b"n": "null", b"b": "bool", b"e": "float16", b"u": "string", b"U": "large string",
          b"vu": "string view", b"z": "binary", b"Z": "large binary", b"+l": "list",
          b"+L": "large list", b"+s": "struct"}
_POPCOUNT = np.array([bin(k).count("1") for k in range(256)], np.int64)


def takes(values: Any) -> bool:
    """Whether average takes values as Arrow data: an object with the
    capsule interface that is not a numpy array or a pandas object (which
    keep their own paths, and the kind of their results)."""
    kind = type(values)
    if not (hasattr(kind, "__arrow_c_stream__") or hasattr(kind, "__arrow_c_array__")):
        return False
    return not kind.__module__.startswith("pandas")


def _take(capsule, name, struct):
    """The struct a capsule holds, moved into memory of ours (the capsule's
    marked released, so that its destructor releases nothing): the caller
    releases it, once. TypeError for anything but a capsule of that name."""
    if type(capsule).__name__ != "PyCapsule" or not _capsule_valid(capsule, name.encode()):
        raise TypeError("the Arrow interface gave %s, not a PyCapsule named %r"
                        % (type(capsule).__name__, name))
    source = ffi.cast("struct %s *" % struct, _capsule_pointer(capsule, name.encode()))
    if source.release == ffi.NULL:
        raise ValueError("the %s capsule holds a released struct: its data was taken already"
                         % name)
    own = ffi.new("struct %s *" % struct)
    ffi.memmove(own, source, ffi.sizeof("struct %s" % struct))
    source.release = ffi.NULL
    return own


def _release(struct):
    if struct.release != ffi.NULL:
        struct.release(struct)
        struct.release = ffi.NULL


class Input:
    """An Arrow object's schema and chunks, owned until release()."""

    def __init__(self, values: Any):
        self.schema: Any = None
        self.chunks: List[Any] = []
        kind = type(values)
        try:
            if hasattr(kind, "__arrow_c_stream__"):
                stream = _take(values.__arrow_c_stream__(), "arrow_array_stream", "ArrowArrayStream")
                try:
                    self._read(stream)
                finally:
                    _release(stream)
            else:
                capsules = values.__arrow_c_array__()
                if not isinstance(capsules, tuple) or len(capsules) != 2:
                    raise TypeError("__arrow_c_array__ gave %s, not a pair of capsules"
                                    % type(capsules).__name__)
                self.schema = _take(capsules[0], "arrow_schema", "ArrowSchema")
                self.chunks.append(_take(capsules[1], "arrow_array", "ArrowArray"))
        except BaseException:
            self.release()
            raise

    def _read(self, stream):
        schema = ffi.new("struct ArrowSchema *")
        self._check(stream, stream.get_schema(stream, schema))
        self.schema = schema
        while True:
            chunk = ffi.new("struct ArrowArray *")
            self._check(stream, stream.get_next(stream, chunk))
            if chunk.release == ffi.NULL:
                return
            self.chunks.append(chunk)

    @staticmethod
    def _check(stream, code):
        if code:
            text = stream.get_last_error(stream)
            raise RuntimeError("the Arrow stream failed (error %d): %s"
                               % (code, ffi.string(text).decode(errors="replace")
                                  if text != ffi.NULL else "no message"))

    def release(self):
        """Every chunk's release, then the schema's, each once."""
        chunks, self.chunks = self.chunks, []
        for chunk in chunks:
            _release(chunk)
        if self.schema is not None:
            _release(self.schema)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.release()

    def count(self) -> int:
        return sum(int(chunk.length) for chunk in self.chunks)


def format_of(schema: Any) -> bytes:
    return ffi.string(schema.format)


def _describe(schema: Any) -> str:
    found = format_of(schema)
    if schema.dictionary != ffi.NULL:
        return "dictionary-encoded (indices %r, values %r)" % (found.decode(),
                                                                format_of(schema.dictionary).decode())
    name = _KNOWN.get(found)
    number = _NUMBERS.get(found)
    if name is None and number is not None:
        name = np.dtype(number).name
    return "format %r%s" % (found.decode(errors="replace"), " (%s)" % name if name else "")


def float_dtype(schema: Any, what: str) -> np.dtype:
    """float32 or float64 for an Arrow float field; TypeError naming its
    format otherwise."""
    dtype = FLOATS.get(format_of(schema)) if schema.dictionary == ffi.NULL else None
    if dtype is None:
        raise TypeError("%s must be Arrow float32 ('f') or float64 ('g'), got %s"
                        % (what, _describe(schema)))
    return dtype


def name_of(schema: Any) -> str:
    return ffi.string(schema.name).decode() if schema.name != ffi.NULL else ""


def columns(data: Input) -> Optional[List[str]]:
    """The field names of a struct (a table, a record batch), or None for
    a plain array."""
    schema = data.schema
    if format_of(schema) != b"+s":
        return None
    return [name_of(schema.children[j]) for j in range(int(schema.n_children))]


class Piece:
    """length values of one Arrow array from `offset` on: `values` a view of
    them where they lie (for a `dtype`; None without), `bitmap` its validity
    buffer's address or None, `nulls` how many of them are null."""
    __slots__ = ("values", "length", "bitmap", "offset", "nulls")

    def __init__(self, array: Any, offset: int, length: int, dtype: Optional[np.dtype] = None):
        self.values: Any = None if dtype is None else _numbers(array, offset, length, dtype)
        self.length, self.offset = length, offset
        bitmap = array.buffers[0]
        if array.null_count == 0 or bitmap == ffi.NULL or not length:
            self.bitmap, self.nulls = None, 0
        else:
            self.bitmap = int(ffi.cast("uintptr_t", bitmap))
            bits, whole = self.bits(), length // 8
            valid = int(_POPCOUNT[bits[:whole]].sum())
            if length % 8:
                valid += int(_POPCOUNT[int(bits[whole]) & ((1 << length % 8) - 1)])
            self.nulls = length - valid

    def bits(self) -> np.ndarray:
        """The bitmap's bytes over these values, bit 0 the first value's:
        where they lie when the offset is a whole byte, else a copy shifted
        a byte at a time (the bits past the last value, either way, as they
        come)."""
        start, shift = divmod(self.offset, 8)
        raw = np.frombuffer(ffi.buffer(ffi.cast("char *", self.bitmap) + start,
                                       (shift + self.length + 7) // 8), np.uint8)
        if shift == 0:
            return raw
        shifted = np.right_shift(raw, shift)
        shifted[:-1] |= np.left_shift(raw[1:], 8 - shift)  # uint8: the high bits drop out
        return shifted

    def valid(self) -> np.ndarray:
        """A bool per value: not null."""
        if self.bitmap is None:
            return np.ones(self.length, bool)
        return np.unpackbits(self.bits(), count=self.length, bitorder="little").view(bool)


def _numbers(array: Any, offset: int, length: int, dtype: np.dtype) -> np.ndarray:
    """length numbers of buffer 1 (the values, or a string's offsets) from
    `offset` on, where they lie."""
    if not length:
        return np.empty(0, dtype)
    return np.frombuffer(ffi.buffer(ffi.cast("char *", array.buffers[1]) + offset * dtype.itemsize,
                                    length * dtype.itemsize), dtype)


def pieces(data: Input, field: Optional[int], what: str) -> Tuple[Any, List[Piece]]:
    """(dtype, the Pieces of one series: the array's chunks, or, for a
    struct, field `field`'s); TypeError for a type the call cannot take."""
    schema = data.schema if field is None else data.schema.children[field]
    dtype = float_dtype(schema, what)
    found = []
    for chunk in data.chunks:
        array, offset, length = chunk, int(chunk.offset), int(chunk.length)
        if field is not None:
            if chunk.null_count != 0 and chunk.buffers[0] != ffi.NULL:
                raise ValueError("%s: the Arrow table has rows that are null as a whole" % what)
            array = chunk.children[field]
            offset += int(array.offset)
        found.append(Piece(array, offset, length, dtype))
    return dtype, found


def _stream_library():
    return _library.stream()[1]


def _segments(library: Any, states: np.ndarray, segments: int, values: np.ndarray,
              offsets: np.ndarray, validity: Any, outputs: np.ndarray) -> None:
    """The segments call, its refusal an error."""
    if not _segmented.call(library, states, values, offsets, validity, outputs):
        raise RuntimeError("QuendralStreamSegments refused the call")


started = _segmented.started


def _narrowed(values: np.ndarray, into: np.ndarray) -> np.ndarray:
    """values written into `into` as float32: what lies under a null may be
    any bits, beyond the float range too, and is overwritten."""
    with np.errstate(over="ignore", invalid="ignore"):
        np.copyto(into, values, casting="unsafe")
    return into


def _apart(shape: Any, order: str, other: Any) -> np.ndarray:
    """New float32 memory placed apart from the array `other` in its page,
    for series long enough to feel it (_average._empty_apart: 4K aliasing)."""
    from ._average import _APART, _empty_apart

    size = int(np.prod(shape))
    if size < _APART or other is None or other.size == 0:
        return np.empty(shape, np.float32, order=order)  # type: ignore[call-overload]
    return _empty_apart(shape, order, _library.address(other))


def _series(library: Any, state: np.ndarray, chunks: List[Piece], output: np.ndarray,
            parameters: Tuple[int, int, float], skipna: bool, warm: bool) -> int:
    """One series, chunk after chunk on `state`, into output; its missing
    values (nulls and NaNs) counted when not skipna (0 otherwise)."""
    period = parameters[0]
    position = missing = kept = 0
    for piece in chunks:
        values = piece.values
        n = piece.length
        if n == 0:
            continue
        out = output[position:position + n]
        offsets = np.array([0, n], np.int64)
        if skipna:
            # NaNs are missing too: their bits cleared from a copy of the
            # bitmap (of the bits only; the values are read as they are).
            nan = _missing.any_nan(values)
            if nan:
                valid = piece.valid() & ~np.isnan(values)
                bits: Any = np.packbits(valid, bitorder="little")
            elif piece.bitmap is None:
                bits, valid = None, None
            else:
                bits = piece.bits()
                valid = None
            validity = None if bits is None else _library.buffer(bits)
            _segments(library, state, 1, values, offsets, validity, out)
            if warm and kept <= period:
                if valid is None:
                    valid = piece.valid()
                first = np.flatnonzero(valid)[:period + 1 - kept]
                out[first] = np.nan
                kept += first.shape[0]
        else:
            if piece.nulls:
                values = _narrowed(values, _apart(n, "C", out))
                values[~piece.valid()] = np.nan
            missing += _missing.count(values) if _missing.any_nan(values) else 0
            _segments(library, state, 1, values, offsets, None, out)
        position += n
    return missing


def average(values: Any, parameters: Tuple[int, int, float], skipna: bool, warm: bool,
            axis: int, out: Any, stacklevel: int) -> np.ndarray:
    """average over Arrow data: one series for an array (its chunks one
    after another), a 2-D float32 array of a column a series for a struct
    (a table, a record batch)."""
    if out is not None:
        raise TypeError("out is for numpy values; Arrow values get a new array")
    if axis != 0:
        raise ValueError("axis must be 0 for Arrow values (each column a series), got %r" % (axis,))
    with Input(values) as data:
        names = columns(data)
        count = data.count()
        fields: List[Optional[int]] = [None] if names is None else list(range(len(names)))
        what = ["values"] if names is None else ["column %r" % (name,) for name in names]
        found = [pieces(data, field, what[j]) for j, field in enumerate(fields)]
        library = _stream_library()
        states = started(library, len(fields), *parameters)
        first = next((p.values for p in found[0][1] if p.length), None) if fields else None
        result = _apart(count, "C", first) if names is None \
            else _apart((count, len(fields)), "F", first)
        outputs = result[:, np.newaxis] if names is None else result
        missing = [_series(library, states[j], found[j][1], outputs[:, j], parameters, skipna,
                           warm) for j in range(len(fields))]
    if any(missing):
        where = "values" if names is None else _missing.listed(
            [names[j] for j in range(len(fields)) if missing[j]])
        total = count * len(fields)
        _missing.warn(sum(missing), total, where, _missing.count(result), total,
                      stacklevel=stacklevel + 1)
    if warm and not skipna:
        outputs[:parameters[0] + 1] = np.nan
    return result


# average_by: the symbols, the times and the column, read from a table.

def _labels(schema: Any, array: Any, offset: int, length: int, what: str) -> List[Hashable]:
    """The values of an array of symbols as Python objects, None where
    null: integers, strings (str, large str, string views), or a dictionary
    of either."""
    if schema.dictionary != ffi.NULL:
        keys = _labels_plain(schema, array, offset, length, what, indices=True)
        dictionary = array.dictionary
        words = _labels(schema.dictionary, dictionary, int(dictionary.offset),
                        int(dictionary.length), what)
        return [None if k is None else words[k] for k in keys]  # type: ignore[call-overload]
    return _labels_plain(schema, array, offset, length, what)


def _labels_plain(schema: Any, array: Any, offset: int, length: int, what: str,
                  indices: bool = False) -> List[Hashable]:
    found = format_of(schema)
    piece = Piece(array, offset, length)
    if found in _NUMBERS and found not in (b"f", b"g") and found[:1] != b"t":
        values = _numbers(array, offset, length, np.dtype(_NUMBERS[found])).tolist()
    elif found in (b"u", b"U", b"z", b"Z") and not indices:
        wide = np.int64 if found in (b"U", b"Z") else np.int32
        ends = _numbers(array, offset, length + 1, np.dtype(wide))
        first, last = int(ends[0]), int(ends[-1])
        data = ffi.buffer(ffi.cast("char *", array.buffers[2]) + first, last - first)[:] \
            if last > first else b""
        ends = (ends - first).tolist()
        values = [data[ends[i]:ends[i + 1]] for i in range(length)]
        if found in (b"u", b"U"):
            values = [v.decode() for v in values]
    elif found == b"vu" and not indices:
        views = np.frombuffer(ffi.buffer(ffi.cast("char *", array.buffers[1]) + 16 * offset,
                                         16 * length), np.uint8).reshape(length, 16) \
            if length else np.empty((0, 16), np.uint8)
        sizes = views[:, :4].copy().view("<i4").ravel().tolist()
        places = views[:, 8:].copy().view("<i4").tolist()
        raw = views.tobytes()
        values = []
        # A null's view may be anything: it is not read.
        valid = piece.valid().tolist()
        for i, size in enumerate(sizes):
            if not valid[i]:
                values.append(None)
            elif size <= 12:
                values.append(raw[16 * i + 4:16 * i + 4 + size].decode())
            else:
                buffer, start = places[i]
                base = ffi.cast("char *", array.buffers[2 + buffer])
                values.append(ffi.buffer(base + start, size)[:].decode())
    else:
        raise TypeError("%s must hold integers or strings (or a dictionary of them), got %s"
                        % (what, _describe(schema)))
    if piece.nulls:
        values = [v if ok else None for v, ok in zip(values, piece.valid().tolist())]
    return values


def _times(schema, array, offset, length, what):
    """(the times as numbers, True where null)."""
    found = format_of(schema)
    dtype = _NUMBERS.get(found)
    if dtype is None and found[:2] in (b"ts", b"tD"):
        dtype = "i8"
    if dtype is None or schema.dictionary != ffi.NULL:
        raise TypeError("%s must hold numbers, dates, times, timestamps or durations, got %s"
                        % (what, _describe(schema)))
    values = _numbers(array, offset, length, np.dtype(dtype))
    null = ~Piece(array, offset, length).valid()
    if values.dtype.kind == "f":
        null |= np.isnan(values)
    return values, null


def average_by(table: Any, by: Hashable, column: Hashable, parameters: Tuple[int, int, float],
               time: Optional[Hashable], name: Optional[Hashable], skipna: bool, warm: bool,
               stacklevel: int) -> np.ndarray:
    """average_by over an Arrow table: the averages, a float32 array in
    the table's row order."""
    if name is not None:
        raise TypeError("name names the new column of a pandas frame; an Arrow table's averages "
                        "come back as an array")
    if time is None:
        raise TypeError("an Arrow table has no index of times: pass time=COLUMN, the column of "
                        "times that orders each symbol's rows")
    with Input(table) as data:
        names = columns(data)
        if names is None:
            raise TypeError("average_by takes an Arrow table (a struct of columns: a record batch, "
                            "a table, a data frame), got an array of %s" % _describe(data.schema))
        where = {}
        for label, value in (("by", by), ("column", column), ("time", time)):
            if value not in names:
                raise ValueError("%s %r is not a column of the table (it has: %s)"
                                 % (label, value, ", ".join(names)))
            where[label] = names.index(str(value))
        labels: List[Hashable] = []
        times, time_nulls = [], []
        for chunk in data.chunks:
            if chunk.null_count != 0 and chunk.buffers[0] != ffi.NULL:
                raise ValueError("the Arrow table has rows that are null as a whole")
            offset, length = int(chunk.offset), int(chunk.length)
            for label in ("by", "time"):
                field = where[label]
                child, schema = chunk.children[field], data.schema.children[field]
                start = offset + int(child.offset)
                what = "%s column %r" % (label, names[field])
                if label == "by":
                    labels += _labels(schema, child, start, length, what)
                else:
                    t, null = _times(schema, child, start, length, what)
                    # Null times last, in row order: what lies under them
                    # left out of the order.
                    times.append(np.where(null, 0, t))
                    time_nulls.append(null)
        dtype, found = pieces(data, where["column"], "column %r" % (column,))
        values = np.empty(data.count(), np.float32)
        position = 0
        for piece in found:
            n = piece.length
            _narrowed(piece.values, values[position:position + n])
            if piece.nulls:
                values[position:position + n][~piece.valid()] = np.nan
            position += n
    codes_of: dict = {}
    codes = np.array([-1 if v is None else codes_of.setdefault(v, len(codes_of)) for v in labels],
                     np.intp)
    symbols = list(codes_of)
    n = codes.shape[0]
    all_times = np.concatenate(times) if times else np.empty(0)
    rows = np.lexsort((all_times, np.concatenate(time_nulls) if time_nulls else np.empty(0, bool),
                       codes)) if n else np.empty(0, np.intp)
    rows = rows[codes[rows] >= 0]
    series = values[rows]
    sorted_codes = codes[rows]
    averages = np.full(n, np.nan, np.float32)
    got = np.empty(series.shape[0], np.float32)
    if series.shape[0]:
        starts = np.flatnonzero(np.r_[True, sorted_codes[1:] != sorted_codes[:-1]])
        offsets = np.r_[starts, series.shape[0]].astype(np.int64)
        library = _stream_library()
        states = started(library, starts.shape[0], *parameters)
        missing = np.isnan(series)
        bits = _library.buffer(np.packbits(~missing, bitorder="little")) \
            if skipna and missing.any() else None
        _segments(library, states, starts.shape[0], series, offsets, bits, got)
        if not skipna and missing.any():
            where_missing = _missing.listed([symbols[k] for k in np.unique(sorted_codes[missing])])
            _missing.warn(int(missing.sum()), series.shape[0], where_missing, _missing.count(got),
                          series.shape[0], stacklevel=stacklevel + 1)
        if warm:
            # Each symbol's rows 0 to period, or with skipna its first
            # period + 1 values kept.
            counted = ~missing if skipna else np.ones(series.shape[0], bool)
            rank = np.cumsum(counted) - np.repeat(np.r_[0, np.cumsum(counted)[starts[1:] - 1]],
                                                   np.diff(offsets))
            got[counted & (rank <= parameters[0] + 1)] = np.nan
    averages[rows] = got
    return averages
