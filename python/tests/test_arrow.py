"""Arrow input (the PyCapsule interface): bit for bit the numpy and pandas
paths' results and warnings, every struct released once. The producers: one
made here by hand with cffi (nulls, offsets, chunks, both float widths,
failing streams), and DuckDB's C library exporting query results
(QUENDRAL_DUCKDB_LIBRARY)."""
import ctypes
import os
import warnings
from collections import Counter
from typing import Any, Dict, List, Optional

import cffi
import numpy as np
import pandas as pd
import pytest

import quendral
from quendral import _arrow
from conftest import assert_bits

PARAMS: Dict[str, Any] = dict(period=5, rs_period=3, multiplier=2.0)
RNG = np.random.default_rng(20261230)

ffi: Any = cffi.FFI()
ffi.cdef(_arrow._DECLARATIONS)

# Capsules made as producers make them: a destructor that releases what is
# still unreleased, so that a consumer that takes nothing leaks nothing and
# one that takes a struct and releases it too is seen releasing twice.
_api = ctypes.PyDLL(ctypes.pythonapi._name, handle=ctypes.pythonapi._handle)
_new_capsule = _api.PyCapsule_New
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_new_capsule.restype = ctypes.py_object
_capsule_pointer = _api.PyCapsule_GetPointer
_capsule_pointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_capsule_pointer.restype = ctypes.c_void_p
STRUCTS = {b"arrow_schema": "ArrowSchema", b"arrow_array": "ArrowArray",
           b"arrow_array_stream": "ArrowArrayStream"}


def _destructor(name):
    def destroy(capsule):
        struct = ffi.cast("struct %s *" % STRUCTS[name], _capsule_pointer(capsule, name))
        if struct.release != ffi.NULL:
            struct.release(struct)
    return ctypes.CFUNCTYPE(None, ctypes.c_void_p)(destroy)


DESTRUCTORS = {name: _destructor(name) for name in STRUCTS}


def capsule(struct, name):
    return _new_capsule(int(ffi.cast("uintptr_t", struct)), name,
                        ctypes.cast(DESTRUCTORS[name], ctypes.c_void_p))


class Producer:
    """Arrow data made by hand: `columns` [(format, values, valid or None)]
    cut into chunks of `lengths`; a plain array for one unnamed column, a
    struct (a table) of `names` otherwise. Each chunk's data starts `offset`
    values into its buffers, after garbage that moves every result it
    enters; for a struct the offset is split between the struct and its
    children. Every struct it hands out is counted in `made`, and each
    release call in `released`."""

    def __init__(self, columns, lengths, names=None, offset=0, unknown_nulls=False,
                 fail_at=None):
        self.columns, self.lengths, self.names = columns, list(lengths), names
        self.offset, self.unknown_nulls, self.fail_at = offset, unknown_nulls, fail_at
        self.keep: List[Any] = []
        self.made: Counter = Counter()
        self.released: Counter = Counter()
        self.next = 0
        self._schema_release = ffi.callback("void(struct ArrowSchema *)", self._release)
        self._array_release = ffi.callback("void(struct ArrowArray *)", self._release)
        self._stream_release = ffi.callback("void(struct ArrowArrayStream *)", self._release)
        self._get_schema = ffi.callback("int(struct ArrowArrayStream *, struct ArrowSchema *)",
                                        lambda stream, out: self.schema_into(out) or 0)
        self._get_next = ffi.callback("int(struct ArrowArrayStream *, struct ArrowArray *)",
                                      self._next)
        self._message = ffi.new("char[]", b"the disk is gone")
        self._last_error = ffi.callback("const char *(struct ArrowArrayStream *)",
                                        lambda stream: self._message)

    def _label(self, label):
        handle = ffi.new_handle(label)
        self.keep.append(handle)
        self.made[label] += 1
        return handle

    def _release(self, struct):
        label = ffi.from_handle(struct.private_data)
        self.released[label] += 1
        for k in range(int(getattr(struct, "n_children", 0))):
            child = struct.children[k]
            if child.release != ffi.NULL:
                child.release(child)
        struct.release = ffi.NULL

    def _text(self, text):
        kept = ffi.new("char[]", text)
        self.keep.append(kept)
        return kept

    def _schema(self, out, fmt, name, label):
        out.format, out.name = self._text(fmt), self._text(name.encode())
        out.metadata, out.flags, out.n_children = ffi.NULL, 2, 0
        out.children, out.dictionary = ffi.NULL, ffi.NULL
        out.release, out.private_data = self._schema_release, self._label(label)

    def schema_into(self, out):
        if self.names is None:
            return self._schema(out, self.columns[0][0], "", "schema")
        self._schema(out, b"+s", "", "schema")
        children = ffi.new("struct ArrowSchema *[]", len(self.names))
        for j, (column, name) in enumerate(zip(self.columns, self.names)):
            child = ffi.new("struct ArrowSchema *")
            self.keep.append(child)
            self._schema(child, column[0], name, "schema.%d" % j)
            children[j] = child
        self.keep.append(children)
        out.n_children, out.children = len(self.names), children

    def _array(self, out, column, start, n, offset, length, label):
        fmt, values, valid = column
        dtype = {b"f": np.float32, b"g": np.float64, b"l": np.int64}[fmt]
        data = np.empty(offset + n, dtype)
        data[:offset] = 1e30 if dtype != np.int64 else 1 << 60
        data[offset:] = values[start:start + n]
        buffers = ffi.new("void *[2]")
        buffers[1] = ffi.from_buffer(data)
        nulls = 0
        if valid is not None:
            bits = np.r_[RNG.integers(0, 2, offset).astype(bool), valid[start:start + n]]
            bitmap = np.packbits(bits, bitorder="little")
            buffers[0] = ffi.from_buffer(bitmap)
            nulls = int(n - valid[start:start + n].sum())
            self.keep.append(bitmap)
        self.keep += [data, buffers]
        out.length, out.offset, out.n_buffers, out.n_children = length, offset, 2, 0
        out.null_count = -1 if self.unknown_nulls and valid is not None else nulls
        out.buffers, out.children, out.dictionary = buffers, ffi.NULL, ffi.NULL
        out.release, out.private_data = self._array_release, self._label(label)

    def array_into(self, out, k):
        start, n = sum(self.lengths[:k]), self.lengths[k]
        if self.names is None:
            return self._array(out, self.columns[0], start, n, self.offset, n, "array.%d" % k)
        outer = self.offset // 2
        buffers = ffi.new("void *[1]")
        children = ffi.new("struct ArrowArray *[]", len(self.names))
        for j, column in enumerate(self.columns):
            child = ffi.new("struct ArrowArray *")
            self._array(child, column, start, n, self.offset, outer + n, "array.%d.%d" % (k, j))
            child.offset = self.offset - outer
            children[j] = child
            self.keep.append(child)
        self.keep += [buffers, children]
        out.length, out.null_count, out.offset, out.n_buffers = n, 0, outer, 1
        out.n_children, out.buffers, out.children = len(self.names), buffers, children
        out.dictionary, out.release = ffi.NULL, self._array_release
        out.private_data = self._label("array.%d" % k)

    def _next(self, stream, out):
        if self.next == self.fail_at:
            return 5  # EIO
        if self.next == len(self.lengths):
            out.release = ffi.NULL
        else:
            self.array_into(out, self.next)
            self.next += 1
        return 0

    def stream_capsule(self):
        self.next = 0
        stream = ffi.new("struct ArrowArrayStream *")
        stream.get_schema, stream.get_next = self._get_schema, self._get_next
        stream.get_last_error, stream.release = self._last_error, self._stream_release
        stream.private_data = self._label("stream")
        self.keep.append(stream)
        return capsule(stream, b"arrow_array_stream")

    def array_capsules(self):
        schema, array = ffi.new("struct ArrowSchema *"), ffi.new("struct ArrowArray *")
        self.keep += [schema, array]
        self.schema_into(schema)
        self.array_into(array, 0)
        return capsule(schema, b"arrow_schema"), capsule(array, b"arrow_array")

    def assert_released_once(self):
        """Each struct handed out released once (a label counts the structs
        made under it, one an export)."""
        assert self.made and self.released == self.made, (self.made, self.released)


class Stream:
    def __init__(self, producer):
        self.producer = producer

    def __arrow_c_stream__(self, requested_schema=None):
        return self.producer.stream_capsule()


class Array:
    def __init__(self, producer):
        self.producer = producer

    def __arrow_c_array__(self, requested_schema=None):
        return self.producer.array_capsules()


def closes(n, dtype=np.float32):
    return (100 + RNG.normal(0, 1, n).cumsum()).astype(dtype)


def gaps(n, every=7):
    valid = np.ones(n, bool)
    valid[3::every] = False
    return valid


def with_nan(values, valid):
    held = values.astype(np.float32)
    if valid is not None:
        held[~valid] = np.nan
    return held


def caught(call):
    """(result, the messages of the warnings the call gave)."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in seen]


def assert_same(got, expected, what):
    assert got.dtype == np.float32 and got.shape == expected.shape
    assert_bits(got.ravel(), np.ascontiguousarray(expected.ravel()).view(np.uint32), what)


# (name, format, chunk lengths, offset, nulls?, unknown null count, interface)
ARRAYS = [
    ("one float32 chunk", b"f", [300], 0, False, False, "array"),
    ("float64, offset 13 with nulls", b"g", [300], 13, True, False, "array"),
    ("float32 chunks with nulls, offset 8", b"f", [40, 1, 0, 259], 8, True, False, "stream"),
    ("float64 chunks, offset 3, null count unknown", b"g", [7, 93, 200], 3, True, True, "stream"),
    ("float32 chunks, no nulls", b"f", [128, 172], 0, False, False, "stream"),
]


@pytest.mark.parametrize("skipna", [False, True])
@pytest.mark.parametrize("warmup", ["pass", "nan"])
@pytest.mark.parametrize("name,fmt,lengths,offset,nulls,unknown,via", ARRAYS,
                         ids=[case[0] for case in ARRAYS])
def test_an_array_gives_the_numpy_paths_bits_and_warning(name, fmt, lengths, offset, nulls, unknown,
                                                         via, skipna, warmup):
    n = sum(lengths)
    values = closes(n, np.float32 if fmt == b"f" else np.float64)
    values[50] = np.nan  # a NaN that is a value, not a null: missing all the same
    valid = gaps(n) if nulls else None
    producer = Producer([(fmt, values, valid)], lengths, offset=offset, unknown_nulls=unknown)
    source = Stream(producer) if via == "stream" else Array(producer)
    got, told = caught(lambda: quendral.average(source, **PARAMS, skipna=skipna, warmup=warmup))
    expected, expected_told = caught(lambda: quendral.average(with_nan(values, valid), **PARAMS,
                                                              skipna=skipna, warmup=warmup))
    assert_same(got, expected, name)
    assert told == expected_told and len(told) == (0 if skipna else 1)
    producer.assert_released_once()


class Made:
    """Capsules made beforehand, so that the producer's memory is not the
    consumer's."""

    def __init__(self, capsules):
        self.capsules = capsules

    def __arrow_c_array__(self, requested_schema=None):
        return self.capsules


@pytest.mark.parametrize("fmt,offset,nulls,skipna", [
    (b"g", 3, True, True),     # float64 read as they lie, the bitmap shifted
    (b"f", 16, True, True),    # the bitmap where it lies
    (b"f", 5, False, False),
])
def test_values_are_read_where_the_producer_holds_them(fmt, offset, nulls, skipna):
    """No copy of the values, nor a byte a value: what the call allocates
    beyond its result is under half a byte a value (numpy's memory, as
    tracemalloc sees it)."""
    import tracemalloc

    n = 1 << 20
    values = closes(n, np.float32 if fmt == b"f" else np.float64)
    producer = Producer([(fmt, values, gaps(n) if nulls else None)], [n], offset=offset)
    source = Made(producer.array_capsules())
    tracemalloc.start()
    try:
        result = quendral.average(source, **PARAMS, skipna=skipna)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak - result.nbytes < n // 2, peak
    del source
    producer.assert_released_once()


@pytest.mark.parametrize("skipna", [False, True])
@pytest.mark.parametrize("warmup", ["pass", "nan"])
@pytest.mark.parametrize("offset", [0, 11])
def test_a_table_gives_the_frames_bits_and_warning(offset, skipna, warmup):
    n = 500
    a, b = closes(n), closes(n, np.float64)
    b[100] = np.nan
    valid = gaps(n, 5)
    producer = Producer([(b"f", a, None), (b"g", b, valid), (b"f", a, gaps(n, 3))],
                        [200, 0, 300], names=["AAA", "BBB", "CCC"], offset=offset)
    got, told = caught(lambda: quendral.average(Stream(producer), **PARAMS, skipna=skipna,
                                                warmup=warmup))
    frame = pd.DataFrame({"AAA": a, "BBB": with_nan(b, valid), "CCC": with_nan(a, gaps(n, 3))})
    expected, expected_told = caught(lambda: quendral.average(frame, **PARAMS, skipna=skipna,
                                                              warmup=warmup))
    assert_same(got, expected.to_numpy(), "table")
    assert got.flags.f_contiguous
    assert told == expected_told and len(told) == (0 if skipna else 1)
    producer.assert_released_once()


def test_the_warning_points_at_the_caller():
    producer = Producer([(b"f", closes(50), gaps(50))], [50])
    with pytest.warns(RuntimeWarning, match="7 of 50 values are missing") as seen:
        quendral.average(Array(producer), **PARAMS)
    assert seen[0].filename == __file__


@pytest.mark.parametrize("columns,names,message", [
    ([(b"l", np.arange(10), None)], None, r"values must be Arrow float32.*got format 'l' \(int64\)"),
    ([(b"f", closes(10), None), (b"l", np.arange(10), None)], ["close", "volume"],
     r"column 'volume' must be Arrow float32.*'l' \(int64\)"),
])
def test_a_type_other_than_float_is_refused_naming_its_format_and_released(columns, names,
                                                                           message):
    producer = Producer(columns, [4, 6], names=names)
    with pytest.raises(TypeError, match=message):
        quendral.average(Stream(producer), **PARAMS)
    producer.assert_released_once()


def test_a_failing_stream_raises_its_message_and_releases_what_it_gave():
    producer = Producer([(b"f", closes(30), None)], [10, 10, 10], fail_at=2)
    with pytest.raises(RuntimeError, match=r"error 5\): the disk is gone"):
        quendral.average(Stream(producer), **PARAMS)
    producer.assert_released_once()


class Swapped:
    """The schema and the array's capsules in the wrong order."""

    def __init__(self, producer):
        self.producer = producer

    def __arrow_c_array__(self, requested_schema=None):
        return self.producer.array_capsules()[::-1]


def test_capsules_are_taken_by_their_names_only_and_once():
    producer = Producer([(b"f", closes(10), None)], [10])
    with pytest.raises(TypeError, match="not a PyCapsule named 'arrow_schema'"):
        quendral.average(Swapped(producer), **PARAMS)
    source = Made(producer.array_capsules())
    quendral.average(source, **PARAMS)
    with pytest.raises(ValueError, match="the arrow_schema capsule holds a released struct"):
        quendral.average(source, **PARAMS)
    del source
    producer.assert_released_once()


# average_by over a table: the symbol, time and close columns.

def long_table(n=600, symbols=("AAA", "BBB", "CCC", None)):
    symbol = RNG.choice(np.array(symbols, object), n)
    day = RNG.permutation(n).astype(np.int64)
    close = closes(n, np.float64)
    valid = gaps(n, 9)
    return symbol, day, close, valid


@pytest.mark.parametrize("skipna", [False, True])
@pytest.mark.parametrize("warmup", ["pass", "nan"])
def test_average_by_over_a_table_gives_the_frames_column(skipna, warmup):
    """Symbols as integers, some null (their rows NaN), null times (last in
    their symbol, in row order), nulls and a NaN in the column."""
    symbol, day, close, valid = long_table()
    close[7] = np.nan
    codes = np.array([-1 if s is None else ord(s[0]) for s in symbol], np.int64)
    dated = gaps(len(day), 17)
    producer = Producer([(b"l", codes, codes >= 0), (b"l", day, dated), (b"g", close, valid)],
                        [250, 350], names=["symbol", "day", "close"], offset=5)
    frame = pd.DataFrame({"symbol": pd.array(np.where(codes >= 0, codes, 0), "Int64"),
                          "day": np.where(dated, day, np.nan), "close": with_nan(close, valid)})
    frame.loc[codes < 0, "symbol"] = pd.NA
    got, told = caught(lambda: quendral.average_by(
        Stream(producer), "symbol", "close", **PARAMS, time="day", skipna=skipna, warmup=warmup))
    expected, expected_told = caught(lambda: quendral.average_by(
        frame, "symbol", "close", **PARAMS, time="day", skipna=skipna, warmup=warmup))
    assert_same(got, expected["close_average"].to_numpy(), "average_by")
    assert told == expected_told and len(told) == (0 if skipna else 1)
    producer.assert_released_once()


def small_table():
    return Producer([(b"l", np.arange(12) % 3, None), (b"l", np.arange(12), None),
                     (b"f", closes(12), None)], [5, 7], names=["symbol", "day", "close"])


@pytest.mark.parametrize("call,error,message", [
    (lambda t: quendral.average_by(t, "symbol", "close", **PARAMS), TypeError, "pass time=COLUMN"),
    (lambda t: quendral.average_by(t, "symbol", "close", **PARAMS, time="day", name="x"),
     TypeError, "name names the new column of a pandas frame"),
    (lambda t: quendral.average_by(t, "symbol", "open", **PARAMS, time="day"), ValueError,
     r"column 'open' is not a column of the table \(it has: symbol, day, close\)"),
    (lambda t: quendral.average_by(t, "close", "close", **PARAMS, time="day"), TypeError,
     r"by column 'close' must hold integers or strings.*'f' \(float32\)"),
    (lambda t: quendral.average_by(t, "symbol", "day", **PARAMS, time="day"), TypeError,
     r"column 'day' must be Arrow float32 \('f'\) or float64 \('g'\), got format 'l'"),
    (lambda t: quendral.average(t, **PARAMS, out=np.empty((12, 3), np.float32, order="F")),
     TypeError, "out is for numpy values"),
    (lambda t: quendral.average(t, **PARAMS, axis=1), ValueError, "axis must be 0 for Arrow"),
], ids=["no time", "name", "no such column", "float symbols", "integer column", "out", "axis"])
def test_arrow_arguments_the_call_cannot_take_are_refused(call, error, message):
    producer = small_table()
    with pytest.raises(error, match=message):
        call(Stream(producer))
    # Refused before reading, or read and released.
    assert producer.released == producer.made


# DuckDB's C library as the producer: a query's result, chunk by chunk, as
# Arrow arrays from duckdb_data_chunk_to_arrow, the schema from
# duckdb_to_arrow_schema.

# The libraries, separated as in PATH (os.pathsep): each test runs with each.
DUCKDB = "QUENDRAL_DUCKDB_LIBRARY"
DUCKDB_ASKED = "QUENDRAL_DUCKDB_TESTS"
DUCKDB_LIBRARIES: List[Optional[str]] = [path for path in os.environ.get(DUCKDB, "").split(os.pathsep) if path]


@pytest.fixture(scope="module", params=DUCKDB_LIBRARIES or [None],
                ids=lambda path: os.path.basename(os.path.dirname(path)) if path else "none")
def duckdb(request):
    if request.param is None:
        if os.environ.get(DUCKDB_ASKED) == "ON":
            pytest.fail("%s is not set: the test command asked for the DuckDB tests "
                        "(%s=ON) and names the libraries there" % (DUCKDB, DUCKDB_ASKED))
        pytest.skip("%s is not set: no DuckDB library to produce Arrow data with" % DUCKDB)
    return DuckDB(request.param)


class DuckDB:
    def __init__(self, path):
        self.ffi: Any = cffi.FFI()
        self.ffi.cdef("""
        typedef uint64_t idx_t;
        typedef struct { idx_t a, b, c; void *d; char *error; void *internal_data; } duckdb_result;
        typedef void *duckdb_database, *duckdb_connection, *duckdb_logical_type,
                     *duckdb_data_chunk, *duckdb_arrow_options, *duckdb_error_data;
        int duckdb_open(const char *path, duckdb_database *out);
        int duckdb_connect(duckdb_database database, duckdb_connection *out);
        int duckdb_query(duckdb_connection connection, const char *query, duckdb_result *out);
        const char *duckdb_result_error(duckdb_result *result);
        void duckdb_destroy_result(duckdb_result *result);
        idx_t duckdb_column_count(duckdb_result *result);
        const char *duckdb_column_name(duckdb_result *result, idx_t col);
        duckdb_logical_type duckdb_column_logical_type(duckdb_result *result, idx_t col);
        void duckdb_destroy_logical_type(duckdb_logical_type *type);
        duckdb_arrow_options duckdb_result_get_arrow_options(duckdb_result *result);
        void duckdb_destroy_arrow_options(duckdb_arrow_options *options);
        duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
        void duckdb_destroy_data_chunk(duckdb_data_chunk *chunk);
        duckdb_error_data duckdb_to_arrow_schema(duckdb_arrow_options options,
            duckdb_logical_type *types, const char **names, idx_t count, void *out_schema);
        duckdb_error_data duckdb_data_chunk_to_arrow(duckdb_arrow_options options,
            duckdb_data_chunk chunk, void *out_array);
        const char *duckdb_error_data_message(duckdb_error_data error);
        void duckdb_destroy_error_data(duckdb_error_data *error);
        """)
        self.lib: Any = self.ffi.dlopen(path)
        database = self.ffi.new("duckdb_database *")
        connection = self.ffi.new("duckdb_connection *")
        assert self.lib.duckdb_open(self.ffi.NULL, database) == 0
        assert self.lib.duckdb_connect(database[0], connection) == 0
        self.database, self.connection = database, connection

    def _checked(self, error):
        if error != self.ffi.NULL:
            message = self.ffi.string(self.lib.duckdb_error_data_message(error)).decode()
            self.lib.duckdb_destroy_error_data(self.ffi.new("duckdb_error_data *", error))
            pytest.fail("DuckDB: %s" % message)

    def execute(self, sql):
        result = self.ffi.new("duckdb_result *")
        state = self.lib.duckdb_query(self.connection[0], sql.encode(), result)
        self.lib.duckdb_destroy_result(result)
        assert state == 0, sql

    def query(self, sql):
        """The result's schema and chunks, exported by DuckDB into Arrow
        structs of ours (allocated here, released by the consumer)."""
        lib, dffi = self.lib, self.ffi
        result = dffi.new("duckdb_result *")
        if lib.duckdb_query(self.connection[0], sql.encode(), result) != 0:
            message = dffi.string(lib.duckdb_result_error(result)).decode()
            lib.duckdb_destroy_result(result)
            pytest.fail("DuckDB: %s" % message)
        try:
            columns = lib.duckdb_column_count(result)
            types = dffi.new("duckdb_logical_type[]", columns)
            names = [lib.duckdb_column_name(result, k) for k in range(columns)]
            for k in range(columns):
                types[k] = lib.duckdb_column_logical_type(result, k)
            options = dffi.new("duckdb_arrow_options *", lib.duckdb_result_get_arrow_options(result))
            schema = ffi.new("struct ArrowSchema *")
            self._checked(lib.duckdb_to_arrow_schema(options[0], types,
                                                     dffi.new("const char *[]", names), columns,
                                                     schema))
            chunks = []
            while True:
                chunk = dffi.new("duckdb_data_chunk *", lib.duckdb_fetch_chunk(result[0]))
                if chunk[0] == dffi.NULL:
                    break
                array = ffi.new("struct ArrowArray *")
                self._checked(lib.duckdb_data_chunk_to_arrow(options[0], chunk[0], array))
                lib.duckdb_destroy_data_chunk(chunk)
                chunks.append(array)
            for k in range(columns):
                lib.duckdb_destroy_logical_type(dffi.new("duckdb_logical_type *", types[k]))
            lib.duckdb_destroy_arrow_options(options)
        finally:
            lib.duckdb_destroy_result(result)
        return DuckStream(schema, chunks)


class DuckStream:
    """DuckDB's arrays handed out through an ArrowArrayStream of ours, moved
    into the consumer's structs; whatever the consumer did not take is
    released when the stream is."""

    def __init__(self, schema, chunks):
        self.schema, self.chunks = schema, chunks
        self.callbacks = [
            ffi.callback("int(struct ArrowArrayStream *, struct ArrowSchema *)", self._schema),
            ffi.callback("int(struct ArrowArrayStream *, struct ArrowArray *)", self._next),
            ffi.callback("const char *(struct ArrowArrayStream *)", lambda stream: ffi.NULL),
            ffi.callback("void(struct ArrowArrayStream *)", self._release)]
        self.handed = 0

    def _schema(self, stream, out):
        # The stream keeps its schema; the consumer gets one of its own.
        schema = ffi.new("struct ArrowSchema *")
        ffi.memmove(out, self.schema, ffi.sizeof("struct ArrowSchema"))
        self.schema.release = ffi.NULL
        self.schema = schema
        return 0

    def _next(self, stream, out):
        if self.handed == len(self.chunks):
            out.release = ffi.NULL
            return 0
        chunk = self.chunks[self.handed]
        ffi.memmove(out, chunk, ffi.sizeof("struct ArrowArray"))
        chunk.release = ffi.NULL
        self.handed += 1
        return 0

    def _release(self, stream):
        for struct in [self.schema] + self.chunks:
            if struct.release != ffi.NULL:
                struct.release(struct)
        stream.release = ffi.NULL

    def __arrow_c_stream__(self, requested_schema=None):
        stream = ffi.new("struct ArrowArrayStream *")
        stream.get_schema, stream.get_next, stream.get_last_error, stream.release = self.callbacks
        self.stream = stream
        return capsule(stream, b"arrow_array_stream")


# Values DuckDB and numpy compute alike: whole numbers over 16, exact in
# both float widths; nulls where i % 11 = 5, across DuckDB's chunks of 2048.
ROWS = 5000
DUCK_VALUES = "(((i * 7919) % 10007) + 5000) / 16.0"
DUCK_NULLS = "CASE WHEN i % 11 = 5 THEN NULL ELSE {} END"


def duck_expected(dtype=np.float64):
    i = np.arange(ROWS)
    values = ((((i * 7919) % 10007) + 5000) / 16.0).astype(dtype)
    return values, i % 11 != 5


@pytest.mark.parametrize("skipna", [False, True])
@pytest.mark.parametrize("cast", ["FLOAT", "DOUBLE"])
def test_duckdb_results_give_the_numpy_paths_bits(duckdb, cast, skipna):
    values, valid = duck_expected()
    sql = ("SELECT ({v})::{t} AS plain, ({n})::{t} AS gappy FROM range({rows}) t(i) ORDER BY i"
           .format(v=DUCK_VALUES, n=DUCK_NULLS.format(DUCK_VALUES), t=cast, rows=ROWS))
    got, told = caught(lambda: quendral.average(duckdb.query(sql), **PARAMS, skipna=skipna))
    frame = pd.DataFrame({"plain": values.astype(np.float32), "gappy": with_nan(values, valid)})
    expected, expected_told = caught(lambda: quendral.average(frame, **PARAMS, skipna=skipna))
    assert_same(got, expected.to_numpy(), "duckdb " + cast)
    assert told == expected_told and len(told) == (0 if skipna else 1)


# Symbols of 2, 7, 12 and 17 bytes: a string view holds up to 12 in itself,
# longer ones in a data buffer.
SYMBOLS = ["S" * (5 * k + 1) + str(k) for k in range(4)]


@pytest.mark.parametrize("symbols", ["VARCHAR", "string views", "ENUM"])
def test_duckdb_tables_give_average_bys_column(duckdb, symbols):
    values, valid = duck_expected()
    kind = "ENUM (%s)" % ", ".join("'%s'" % s for s in SYMBOLS) if symbols == "ENUM" else "VARCHAR"
    sql = ("SELECT (CASE WHEN i % 13 = 4 THEN NULL ELSE repeat('S', i * 31 % 4 * 5 + 1) || "
           "(i * 31 % 4) END)::{k} AS symbol, (i * 4099) % {rows} AS day, ({n})::DOUBLE AS close "
           "FROM range({rows}) t(i) ORDER BY i"
           .format(k=kind, n=DUCK_NULLS.format(DUCK_VALUES), rows=ROWS))
    i = np.arange(ROWS)
    frame = pd.DataFrame({"symbol": [None if k % 13 == 4 else SYMBOLS[k * 31 % 4] for k in i],
                          "day": (i * 4099) % ROWS, "close": with_nan(values, valid)})
    views = symbols == "string views"
    for skipna in (False, True):
        # Views are DuckDB's VARCHAR in Arrow from its output version 1.4 on.
        duckdb.execute("SET produce_arrow_string_view = %s" % views)
        duckdb.execute("SET arrow_output_version = '%s'" % ("1.4" if views else "1.0"))
        table = duckdb.query(sql)
        assert (ffi.string(table.schema.children[0].format) == b"vu") == views
        got, told = caught(lambda: quendral.average_by(table, "symbol", "close", **PARAMS,
                                                       time="day", skipna=skipna))
        expected, expected_told = caught(lambda: quendral.average_by(
            frame, "symbol", "close", **PARAMS, time="day", skipna=skipna))
        assert_same(got, expected["close_average"].to_numpy(), "duckdb average_by")
        assert told == expected_told and len(told) == (0 if skipna else 1)
