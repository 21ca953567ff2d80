"""quendral.average: the library's bits through Python, the kinds in and
out, threads, and every bad argument refused with nothing written."""
from typing import Any, Dict, List, Tuple

import re
import warnings

import numpy as np
import pandas as pd
import pytest

import quendral
from conftest import MISSING, assert_bits, missing_ok

RNG = np.random.default_rng(20261222)
WALK = (100 + RNG.normal(0, 1, 3000).cumsum()).astype(np.float32)
PARAMS: Dict[str, Any] = dict(period=14, rs_period=9, multiplier=2.0)


def one(values, **kw):
    """The reference for every kind: one contiguous float32 series."""
    return quendral.average(np.ascontiguousarray(values, dtype=np.float32), **{**PARAMS, **kw})


def test_every_committed_vector_bit_for_bit(vectors):
    runs = 0
    for name, xs, kind, shift, period, rs_period, multiplier, expected in vectors:
        if kind != "run":
            continue  # the C function's overlaps are the C tests'; Python's out= never changes the numbers
        what = "%s %d %d %r" % (name, period, rs_period, multiplier)
        if multiplier != multiplier:
            # The C function's meaning is the C tests'; the package refuses it.
            with pytest.raises(ValueError, match="multiplier must be a number, not NaN"):
                quendral.average(xs, period, rs_period, multiplier)
            continue
        # Each call warns exactly when its series holds a NaN (a NaN in the
        # warm-up, an infinity's NaN averages: the vectors have them all).
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert_bits(quendral.average(xs, period, rs_period, multiplier), expected, what)
            # In place, out=values, the same numbers (numpy's convention).
            got = xs.copy()
            assert quendral.average(got, period, rs_period, multiplier, out=got) is got
            assert_bits(got, expected, what + " in place")
        assert len(caught) == (2 if np.isnan(xs).any() else 0), what
        assert all(re.match(MISSING, str(w.message)) for w in caught), what
        runs += 1
    assert runs > 100


def test_worked_examples():
    assert quendral.average([0, 0, 3, 6], 2, 1, 0.0).tolist() == [0, 0, 3, 5]
    assert quendral.average([2, 4, 6, 8, 10], 3, 1, 0.0).tolist() == [2, 4, 6, 8, 9]
    assert quendral.average([5] * 6, 0, 1, 0.0).tolist() == [5, 10, 0, 10, 0, 10]


@pytest.mark.parametrize("values", [
    WALK.astype(np.float64),                  # converted to float32 first
    WALK.tolist(),
    np.repeat(WALK, 2)[::2],                  # strided: copied, not misread
    WALK.astype(">f4"),                       # the other byte order
    np.asfortranarray(WALK),
])
def test_other_one_dimensional_inputs_are_the_float32_series(values):
    got = quendral.average(values, **PARAMS)
    assert got.dtype == np.float32 and isinstance(got, np.ndarray)
    assert_bits(got, one(WALK).view(np.uint32))


def test_integers_are_converted():
    ints = np.array([100, 101, 103, 102, 99, 98, 104, 110], dtype=np.int64)
    assert_bits(quendral.average(ints, 2, 2, 1.5), one(ints.astype(np.float32), period=2,
                                                      rs_period=2, multiplier=1.5).view(np.uint32))


def test_series_keeps_index_and_name():
    index = pd.date_range("2025-01-02", periods=len(WALK), freq="B")
    s = pd.Series(WALK.astype(np.float64), index=index, name="close")
    got = quendral.average(s, **PARAMS)
    assert isinstance(got, pd.Series) and got.name == "close" and got.dtype == np.float32
    assert got.index.equals(index)
    assert_bits(got.to_numpy(), one(WALK).view(np.uint32))


ROW_MAJOR = pd.DataFrame(np.stack([WALK, WALK + 1], axis=1).astype(np.float64), columns=["a", "b"])


@pytest.mark.parametrize("series", [
    pd.Series(WALK, name=("x", 1)),                              # float32, a view
    pd.Series(WALK.astype(np.int64) * 0 + np.arange(len(WALK))), # integers
    ROW_MAJOR["b"],                                              # strided column
    pd.Series(WALK.astype(">f8"), index=pd.MultiIndex.from_arrays(
        [np.arange(len(WALK)) % 3, np.arange(len(WALK))])),     # other byte order
], ids=["float32", "int64", "strided", "big-endian"])
def test_every_numpy_kind_of_series_is_its_float32_series(series):
    got = quendral.average(series, **PARAMS)
    assert type(got) is pd.Series and got.dtype == np.float32
    assert got.index.equals(series.index) and got.name == series.name
    assert_bits(got.to_numpy(), one(series.to_numpy()).view(np.uint32))


@missing_ok
def test_nullable_series_missing_values_are_nan():
    s = pd.Series([1.0, None, 3.0, 4.0, 6.0], dtype="Float64")
    with pytest.warns(RuntimeWarning, match="1 of 5 values is missing"):
        got = quendral.average(s, 0, 1, 0.0)
    assert_bits(got.to_numpy(), one(np.array([1, np.nan, 3, 4, 6], np.float32), period=0,
                                    rs_period=1, multiplier=0.0).view(np.uint32))


def frame(columns=7, rows=500):
    data = {"c%d" % j: (50 + RNG.normal(0, 1, rows).cumsum()) for j in range(columns)}
    data["ints"] = np.arange(rows) % 17
    return pd.DataFrame(data, index=pd.RangeIndex(1000, 1000 + rows, name="t"))


def test_dataframe_is_each_column_on_its_own():
    df = frame()
    got = quendral.average(df, **PARAMS)
    assert isinstance(got, pd.DataFrame)
    assert got.index.equals(df.index) and got.columns.equals(df.columns)
    for c in df.columns:
        assert got[c].dtype == np.float32
        assert_bits(got[c].to_numpy(), one(df[c]).view(np.uint32), c)


@pytest.mark.parametrize("axis", [0, 1])
def test_two_dimensional_array_along_axis(axis):
    m = np.stack([WALK[:400] + k for k in range(5)], axis=1 - axis)  # series along axis
    got = quendral.average(m, **PARAMS, axis=axis)
    assert got.shape == m.shape and got.dtype == np.float32
    for k in range(5):
        series = got[:, k] if axis == 0 else got[k]
        assert_bits(series, one(WALK[:400] + k).view(np.uint32), "series %d" % k)


def test_any_number_of_workers_gives_the_same_bits():
    df = frame(columns=37, rows=2000)
    base = quendral.average(df, **PARAMS, workers=1).to_numpy().view(np.uint32)
    for workers in (2, 3, 8, 64, None):
        got = quendral.average(df, **PARAMS, workers=workers).to_numpy().view(np.uint32)
        assert np.array_equal(got, base), workers
    # long enough series that the default takes threads where there are cores
    tall = frame(columns=8, rows=40000)
    assert np.array_equal(quendral.average(tall, **PARAMS).to_numpy().view(np.uint32),
                          quendral.average(tall, **PARAMS, workers=1).to_numpy().view(np.uint32))


def walks(rows, columns, seed):
    """Float64 walks near 100 with a NaN, an infinity and a negative
    infinity in the columns that have room for them: each poisons only its
    own column's averages."""
    rng = np.random.default_rng(seed)
    m = 100 + rng.normal(0, 1, (rows, columns)).cumsum(axis=0)
    for j, bad in ((1, np.nan), (2, np.inf), (3, -np.inf)):
        if j < columns:
            m[(j * 7) % rows, j] = bad
    return m


def each_column(m, **kw):
    return [one(m[:, j], **kw).view(np.uint32) for j in range(m.shape[1])]


def assert_columns(got, expected, what):
    got = np.asarray(got)
    assert got.dtype == np.float32 and got.shape[1] == len(expected), what
    for j, bits in enumerate(expected):
        assert_bits(got[:, j], bits, "%s, column %d" % (what, j))


class Fed(list):
    """The series of each QuendralStreamFeed or QuendralStreamFeedDoubles
    call that took them; `doubles`: those of FeedDoubles alone."""

    def __init__(self):
        super().__init__()
        self.doubles: List[int] = []


@pytest.fixture
def fed(monkeypatch):
    """A Fed of every call through the lanes, so that a test knows the
    lanes computed the frame (and not the calls a series, which give the
    same bits), and whether they read the float64 series as they are."""
    from quendral import _schedule

    counted = Fed()
    feeder = _schedule._feeder

    def counting(*parameters):
        found = feeder(*parameters)
        if found is None:
            return None
        feed, fresh, feed_doubles = found

        def spying(call, into):
            def spy(states, symbols, *rest):
                done = call(states, symbols, *rest)
                if done == symbols:
                    for seen in into:
                        seen.append(symbols)
                return done
            return spy
        return spying(feed, [counted]), fresh, spying(feed_doubles, [counted, counted.doubles])

    monkeypatch.setattr(_schedule, "_feeder", counting)
    return counted


# Blocks of the lanes hold LANES_BLOCK (8) series, Feed takes a vector's
# width (four in AVX2's lanes) at a time and the rest go one call each:
# column counts around both; series shorter than the pass-through (period
# 14), at it, one past, and long.
@pytest.mark.parametrize("columns", [1, 3, 4, 5, 7, 8, 9, 13, 17])
@pytest.mark.parametrize("rows", [1, 5, 14, 15, 700])
@missing_ok
def test_frames_through_the_lanes_are_each_column_on_its_own(columns, rows, fed):
    from quendral import _schedule

    width = _schedule.width()
    m = walks(rows, columns, seed=columns * 1000 + rows)
    expected = each_column(m)
    kinds: List[Tuple[str, Any, Dict[str, Any]]] = [
        ("float64, Fortran order", np.asfortranarray(m), {}),
        ("float64, C order", np.ascontiguousarray(m), {}),
        ("float32, Fortran order (read where it is)", np.asfortranarray(m, np.float32), {}),
        ("float32, C order", np.ascontiguousarray(m, np.float32), {}),
        ("float32 rows, axis=1 (read where they are)", np.ascontiguousarray(m.T, np.float32),
         dict(axis=1)),
        ("big-endian", np.asfortranarray(m, ">f4"), {}),
        ("float64, C order, every other column of a wider array",
         np.ascontiguousarray(np.repeat(m, 2, axis=1))[:, ::2], {}),
    ]
    # Float64 series one after another are read as they are (FeedDoubles);
    # the others are converted first (Feed). Of one row, C order is such too.
    doubles = {"float64, Fortran order", "frame of float64 columns"}
    if rows == 1:
        doubles |= {"float64, C order", "frame of a row-major array"}
    for what, values, kw in kinds:
        for workers in (1, 3):
            before = len(fed.doubles)
            got = quendral.average(values, **PARAMS, workers=workers, **kw)
            assert_columns(got.T if kw else got, expected, "%s, workers %d" % (what, workers))
            assert (len(fed.doubles) > before) == (what in doubles and columns >= width), what
    mixed = pd.DataFrame({("c%d" % j): m[:, j].astype(np.float32 if j % 2 else np.float64)
                          for j in range(columns)})
    same = pd.DataFrame({("c%d" % j): m[:, j] for j in range(columns)})
    frames: List[Tuple[str, Any]] = [("frame of mixed dtypes", mixed),
                                     ("frame of float64 columns", same),
                                     ("frame of a row-major array",
                                      pd.DataFrame(np.ascontiguousarray(m)))]
    for what, df in frames:
        for workers in (1, 3):
            before = len(fed.doubles)
            got = quendral.average(df, **PARAMS, workers=workers)
            assert (len(fed.doubles) > before) == (what in doubles and columns >= width), what
            assert got.columns.equals(df.columns) and got.index.equals(df.index)
            assert_columns(got.to_numpy(), expected, "%s, workers %d" % (what, workers))
    # out=: a Fortran-ordered array is written through the lanes; one whose
    # series are not neighbours in memory takes a call a series.
    for what, out in (("out=", np.full(m.shape, SENTINEL, np.float32, order="F")),
                      ("out= of a wider array", np.full((rows, columns + 3), SENTINEL, np.float32,
                                                        order="F")[:, :columns])):
        for workers in (1, 3):
            assert quendral.average(m, **PARAMS, out=out, workers=workers) is out
            assert_columns(out, expected, "%s, workers %d" % (what, workers))
    # In place: each block is read before its averages are written.
    in_place: List[Tuple[str, Any, Dict[str, Any]]] = [
        ("float32 in place", np.asfortranarray(m, np.float32), {}),
        ("float32 rows in place, axis=1", np.ascontiguousarray(m.T, np.float32), dict(axis=1))]
    for what, values, kw in in_place:
        for workers in (1, 3):
            x = values.copy(order="A")
            assert quendral.average(x, **PARAMS, out=x, workers=workers, **kw) is x
            assert_columns(x.T if kw else x, expected, "%s, workers %d" % (what, workers))
    assert (sum(fed) > 0) == (columns >= width)
    assert all(symbols % width == 0 for symbols in fed)


@pytest.mark.parametrize("lanes", ["avx2", "sse2", "neon", "scalar"])
@missing_ok
def test_every_lane_path_of_the_stream_library_gives_the_bits(lanes, monkeypatch):
    # A path this processor cannot run makes Feed refuse: the calls one by
    # one then give the same bits.
    monkeypatch.setenv("QUENDRAL_STREAM_LANES", lanes)
    m = walks(300, 11, seed=11)
    for values in (m, np.asfortranarray(m)):  # by Feed, and by FeedDoubles
        assert_columns(quendral.average(values, **PARAMS, workers=2), each_column(m), lanes)


@pytest.mark.parametrize("lanes", ["avx2", "sse2", "neon", "simd128", "scalar", "AVX2", "avx"])
def test_the_processor_as_the_package_reads_it_runs_the_lanes_the_stream_library_takes(
        lanes, monkeypatch):
    # The package reads the processor through numpy, to size the frames'
    # blocks: it finds the lanes named here exactly where Feed takes them
    # forced, so that its width is that of the lanes the library takes.
    import platform

    from quendral import _library, _schedule

    runs = _schedule.machine_lanes(platform.machine(), _schedule._numpy_features())
    monkeypatch.setenv("QUENDRAL_STREAM_LANES", lanes)
    library = _library.stream()[1]
    states = np.zeros((2, _library.STATE_SIZE), np.uint8)
    for k in range(2):
        assert library.QuendralStreamStart(_library.buffer(states[k]), 14, 9, 2.0) == 1
    took = library.QuendralStreamFeed(_library.buffer(states), 2, _library.buffer(np.ones(2, np.float32)),
                                      1, _library.ffi.NULL) == 2
    assert (lanes in runs) == took
    assert _schedule.width() == _schedule.widest(runs)


@pytest.mark.parametrize("machine, features, runs, width", [
    ("x86_64", {"SSE2": True, "AVX2": True}, {"scalar", "sse2", "avx2"}, 4),
    ("AMD64", {"SSE2": True, "AVX2": False}, {"scalar", "sse2"}, 2),  # AVX2 not there or not saved
    ("i686", {}, {"scalar", "sse2", "avx2"}, 4),                       # numpy without a word
    ("aarch64", {"ASIMD": True}, {"scalar", "neon"}, 2),
    ("arm64", {"AVX2": True}, {"scalar", "neon"}, 2),
    ("riscv64", {}, {"scalar"}, 1),
])
def test_the_lanes_of_machines_not_at_hand(machine, features, runs, width):
    from quendral import _schedule

    found = _schedule.machine_lanes(machine, features)
    assert found == runs and _schedule.widest(found) == width


@pytest.mark.parametrize("columns", [4, 8, 9, 21])
@pytest.mark.parametrize("workers", [1, 3])
def test_skipna_frames_through_the_lanes(columns, workers, fed):
    # Blocks without a missing value go through the lanes, the others one
    # segments call with their validity bits; every column is its values
    # kept, put back in their rows.
    m = walks(200, columns, seed=columns)
    m[:, 1] = 100 + np.arange(200)  # no NaN in the first block...
    if columns > 8:
        m[50:60, 8] = np.nan  # ...and a run of them in the next
    df = pd.DataFrame({("c%d" % j): m[:, j] for j in range(columns)})
    for what, values in (("frame", df), ("array", m)):
        got = np.asarray(quendral.average(values, **PARAMS, workers=workers, skipna=True))
        assert_columns(got, [dropped_and_restored(m[:, j], **PARAMS).view(np.uint32)
                             for j in range(columns)], what)
    assert sum(fed) > 0


def test_groupby_transform_is_the_call_per_symbol():
    rows = []
    for symbol, n in (("AAA", 300), ("BBB", 17), ("CCC", 1), ("DDD", 120)):
        rows += [(symbol, i, float(50 + v)) for i, v in enumerate(RNG.normal(0, 1, n).cumsum())]
    df = pd.DataFrame(rows, columns=["symbol", "day", "close"]).sample(frac=1, random_state=3)
    df = df.sort_values(["day"], kind="stable")  # symbols interleaved, each in time order
    got = df.groupby("symbol")["close"].transform(quendral.average, period=20, rs_period=9,
                                                 multiplier=2.0)
    assert got.index.equals(df.index)
    for symbol, part in df.groupby("symbol"):
        expected = quendral.average(part["close"], period=20, rs_period=9, multiplier=2.0)
        assert_bits(got.loc[part.index].to_numpy(np.float32), expected.to_numpy().view(np.uint32),
                    symbol)


def test_out_is_written_and_returned():
    out = np.full(len(WALK), -1, np.float32)
    assert quendral.average(WALK, **PARAMS, out=out) is out
    assert_bits(out, one(WALK).view(np.uint32))
    m = np.stack([WALK, WALK + 1], axis=1)
    out2 = np.empty(m.shape, np.float32, order="F")
    assert quendral.average(m, **PARAMS, out=out2) is out2
    assert_bits(out2[:, 1], one(WALK + 1).view(np.uint32))


@pytest.mark.parametrize("values", [np.empty(0, np.float32), [], pd.Series([], dtype=float),
                                    np.empty((0, 3)), pd.DataFrame({"a": []})])
def test_empty_input_gives_an_empty_result(values):
    got = quendral.average(values, **PARAMS)
    assert type(got) is type(values if not isinstance(values, list) else np.empty(0))
    assert len(got) == 0 and np.asarray(got).dtype == np.float32


SENTINEL = -7.0
BAD = [
    # (what, values, arguments, out, exception, words in the message)
    ("negative period", WALK, dict(PARAMS, period=-1), None, ValueError, "period"),
    ("negative rs_period", WALK, dict(PARAMS, rs_period=-3), None, ValueError, "rs_period"),
    ("period above int", WALK, dict(PARAMS, period=2**31), None, ValueError, "2147483648"),
    ("fractional period", WALK, dict(PARAMS, period=14.5), None, TypeError, "14.5"),
    ("float period", WALK, dict(PARAMS, period=14.0), None, TypeError, "period"),
    ("string period", WALK, dict(PARAMS, period="14"), None, TypeError, "'14'"),
    ("bool period", WALK, dict(PARAMS, period=True), None, TypeError, "True"),
    ("bool rs_period", WALK, dict(PARAMS, rs_period=np.bool_(True)), None, TypeError, "rs_period"),
    ("string multiplier", WALK, dict(PARAMS, multiplier="2"), None, TypeError, "multiplier"),
    ("huge multiplier", WALK, dict(PARAMS, multiplier=1e300), None, ValueError, "multiplier"),
    ("NaN multiplier", WALK, dict(PARAMS, multiplier=float("nan")),
     np.full(len(WALK), SENTINEL, np.float32), ValueError, "multiplier must be a number, not NaN"),
    ("float32 NaN multiplier", WALK[:10].astype(np.float64), dict(PARAMS, multiplier=np.float32("nan")),
     np.full(10, SENTINEL, np.float32), ValueError, "multiplier must be a number, not NaN"),
    ("warmup of another name", WALK, dict(PARAMS, warmup="none"),
     np.full(len(WALK), SENTINEL, np.float32), ValueError, "warmup must be 'pass' or 'nan'"),
    ("warmup not a string", WALK, dict(PARAMS, warmup=True), None, TypeError, "warmup"),
    ("workers 0", WALK, dict(PARAMS, workers=0), None, ValueError, "workers"),
    ("skipna not a bool", WALK, dict(PARAMS, skipna="yes"), None, TypeError, "skipna"),
    ("strings", ["1", "2"], PARAMS, None, TypeError, "real numbers"),
    ("objects", np.array([1.0, None]), PARAMS, None, TypeError, "object"),
    ("booleans", np.array([True, False]), PARAMS, None, TypeError, "bool"),
    ("complex", np.array([1 + 2j]), PARAMS, None, TypeError, "complex"),
    ("text column", pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]}), PARAMS, None, TypeError,
     "'b'"),
    ("3-D", np.zeros((2, 2, 2), np.float32), PARAMS, None, ValueError, "3 dimensions"),
    ("scalar", np.float32(1), PARAMS, None, ValueError, "0 dimensions"),
    ("axis 2", np.zeros((4, 2), np.float32), dict(PARAMS, axis=2), None, ValueError, "axis"),
    ("too many values", np.broadcast_to(np.float32(1), (2**31,)), PARAMS, None, ValueError,
     "2147483648"),
    ("out of another shape", WALK, PARAMS, np.full(len(WALK) - 1, SENTINEL, np.float32),
     ValueError, "shape"),
    ("out of float64", WALK, PARAMS, np.full(len(WALK), SENTINEL), TypeError, "float32"),
    ("out strided", WALK, PARAMS, np.full(2 * len(WALK), SENTINEL, np.float32)[::2], ValueError,
     "contiguous"),
    ("out C-ordered for columns", np.zeros((50, 3), np.float32), PARAMS,
     np.full((50, 3), SENTINEL, np.float32), ValueError, "order='F'"),
    ("out not an array", WALK, PARAMS, [0.0] * len(WALK), TypeError, "numpy array"),
]


@pytest.mark.parametrize("what, values, arguments, out, error, words", BAD,
                         ids=[b[0] for b in BAD])
def test_bad_arguments_are_refused_and_nothing_is_written(what, values, arguments, out, error,
                                                          words):
    kept: Any = None if out is None else out.copy() if isinstance(out, np.ndarray) else list(out)
    with pytest.raises(error) as caught:
        quendral.average(values, **arguments, out=out)
    assert words in str(caught.value)
    if isinstance(out, np.ndarray):
        assert np.array_equal(out, kept)


def test_out_overlapping_values_is_refused_but_in_place_is_not():
    memory = WALK.copy()
    ahead = np.concatenate([WALK, [0] * 8]).astype(np.float32)
    with pytest.raises(ValueError, match="overlaps"):
        quendral.average(ahead[:-8], **PARAMS, out=ahead[8:])
    assert np.array_equal(ahead[:-8], WALK)
    # The same memory, as another view of it, is in place too.
    view = memory[:]
    assert quendral.average(memory, **PARAMS, out=view) is view


def _in_child(connection, df, walk):
    frames = quendral.average(df, **PARAMS, workers=2)
    sets = quendral.sweep(walk, list(range(2, 102)), [5, 9], 2.0, workers=2)
    connection.send((frames.to_numpy(), sets))
    connection.close()


def test_a_child_forked_after_a_threaded_call_computes_too():
    # The child inherits the pools of the parent but not their threads.
    import multiprocessing

    df, walk = frame(columns=8, rows=300), WALK[:500]
    parent = (quendral.average(df, **PARAMS, workers=2).to_numpy(),
              quendral.sweep(walk, list(range(2, 102)), [5, 9], 2.0, workers=2))
    context = multiprocessing.get_context("fork")
    receive, send = context.Pipe(duplex=False)
    child = context.Process(target=_in_child, args=(send, df, walk), daemon=True)
    child.start()
    send.close()
    try:
        assert receive.poll(60), "the forked child did not finish its frame in 60 s"
        got = receive.recv()
    finally:
        child.kill()
        child.join()
    for mine, theirs in zip(parent, got):
        assert np.array_equal(mine.view(np.uint32), theirs.view(np.uint32))


def test_a_child_forked_while_another_thread_holds_the_packages_locks_computes_too():
    # A fork copies a lock held by another thread as held, and no thread
    # is left to let it go: the child must make the locks anew.
    import os
    import threading
    import time

    from quendral import _library, _threads

    quendral.sweep([1, 2, 3], 2, 1, 0.0)  # its library loaded: only the lock in the way
    holding, done = threading.Event(), threading.Event()

    def hold():
        with _library._load_lock, _threads._lock:
            holding.set()
            done.wait()

    holder = threading.Thread(target=hold)
    holder.start()
    holding.wait()
    try:
        child = os.fork()
        if child == 0:  # the child: report by the exit status, never return to pytest
            code = 1
            try:
                ok = quendral.sweep([1, 2, 3], 2, 1, 0.0).ravel().tolist() == [1, 2, 3]
                frame = quendral.average(np.ones((100, 8)), 2, 1, 0.0, workers=2)
                code = 0 if ok and frame.shape == (100, 8) else 1
            finally:
                os._exit(code)
        deadline = time.monotonic() + 60
        while True:
            pid, status = os.waitpid(child, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.kill(child, 9)
                os.waitpid(child, 0)
                pytest.fail("the forked child waited 60 s for a lock its parent's thread held")
            time.sleep(0.05)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    finally:
        done.set()
        holder.join()


# The default workers, as python/README.md's tables give them for 15 cores.
@pytest.mark.parametrize("series, count, lanes, workers", [
    (1000, 1000, False, 1),      # none below about 8,000 values a series
    (1000, 1000, True, 1),
    (500, 5000, True, 1),        # daily data
    (2000, 250, True, 1),
    (100, 20000, False, 2),
    (100, 20000, True, 2),
    (16, 100000, False, 4),      # at most one every 4 series
    (256, 100000, False, 12),
    (256, 100000, True, 12),
    (8, 1000000, False, 2),
])
def test_default_workers_by_size(series, count, lanes, workers, monkeypatch):
    from quendral import _threads

    monkeypatch.setattr(_threads, "CORES", 15)
    assert _threads.default_workers(series, count, lanes=lanes) == workers


@pytest.mark.parametrize("axis", [0, 1])
@pytest.mark.parametrize("workers", [1, 3])
def test_out_values_in_place_gives_the_numbers_of_a_call_without_out(axis, workers):
    m = np.stack([WALK[:700] * (1 + 0.01 * k) for k in range(9)], axis=1 - axis)
    m = np.asfortranarray(m) if axis == 0 else np.ascontiguousarray(m)
    expected = quendral.average(m, **PARAMS, axis=axis, workers=1).view(np.uint32)
    assert quendral.average(m, **PARAMS, axis=axis, out=m, workers=workers) is m
    assert np.array_equal(m.view(np.uint32), expected)
    # a view of the same memory is in place too
    x = WALK.copy()
    assert quendral.average(x, **PARAMS, out=x[:]) is not None
    assert_bits(x, one(WALK).view(np.uint32), "view")


def dropped_and_restored(values, period, rs_period, multiplier):
    """The reference for skipna: the average of the values kept, put back in
    their rows, NaN in the others."""
    values = np.asarray(values, np.float32)
    kept = ~np.isnan(values)
    expected = np.full(len(values), np.nan, np.float32)
    expected[kept] = quendral.average(values[kept], period, rs_period, multiplier)
    return expected


def with_missing(rows):
    x = WALK[:40].copy()
    x[rows] = np.nan
    return x


SKIPS = [
    # (what, values, period)
    ("one in the middle", with_missing([20]), 5),
    ("the first", with_missing([0]), 5),
    ("in the warm-up and at the period", with_missing([2, 5]), 5),
    ("a run of them", with_missing(list(range(10, 17))), 3),
    ("the last", with_missing([39]), 5),
    ("all but one", with_missing(list(range(1, 40))), 0),
    ("all", with_missing(list(range(40))), 5),
    ("none", WALK[:40], 5),
]


@pytest.mark.parametrize("what, values, period", SKIPS, ids=[s[0] for s in SKIPS])
def test_skipna_is_the_average_of_the_values_kept_put_back_in_their_rows(what, values, period):
    expected = dropped_and_restored(values, period, 9, 2.0).view(np.uint32)
    assert_bits(quendral.average(values, period, 9, 2.0, skipna=True), expected, "array")
    # a float64 Series, a nullable one with pd.NA, and in place
    assert_bits(quendral.average(pd.Series(values.astype(np.float64)), period, 9, 2.0,
                                 skipna=True).to_numpy(), expected, "Series")
    nullable = pd.Series(values.astype(np.float64), dtype="Float64")
    nullable[np.isnan(values)] = pd.NA
    assert_bits(quendral.average(nullable, period, 9, 2.0, skipna=True).to_numpy(), expected,
                "Float64 Series")
    x = values.copy()
    quendral.average(x, period, 9, 2.0, out=x, skipna=True)
    assert_bits(x, expected, "in place")
    # one sweep's column is the same
    swept = quendral.sweep(pd.Series(values), [period, period + 1], 9, 2.0, skipna=True)
    assert_bits(swept.iloc[:, 0].to_numpy(), expected, "sweep")
    assert_bits(swept.iloc[:, 1].to_numpy(),
                dropped_and_restored(values, period + 1, 9, 2.0).view(np.uint32), "sweep")


@pytest.mark.parametrize("workers", [1, 4])
def test_skipna_frames_each_column_its_own_missing_rows(workers):
    df = frame(columns=6, rows=300)
    for j, c in enumerate(df.columns[:-1]):
        df.loc[df.index[j * 37:j * 37 + j + 1], c] = np.nan
    got = quendral.average(df, **PARAMS, workers=workers, skipna=True)
    for c in df.columns:
        assert_bits(got[c].to_numpy(), dropped_and_restored(df[c], **PARAMS).view(np.uint32), c)
    # without skipna the library's meaning: NaN runs through, and a warning
    with pytest.warns(RuntimeWarning,
                      match=r"21 of 2100 values are missing \(NaN\) in 'c0', 'c1', 'c2' and 3 more"):
        assert np.isnan(quendral.average(df, **PARAMS)["c1"].to_numpy()[-1])


def test_skipna_sweep_of_many_sets_spreads_every_row():
    x = WALK[:1000].copy()
    x[[0, 3, 500, 501, 999]] = np.nan
    sets = [(p, r, 2.0) for p in range(2, 40) for r in (3, 9)]
    got = quendral.sweep(x, [s[0] for s in sets], [s[1] for s in sets], 2.0, grid=False,
                         skipna=True, workers=3)
    for k, s in enumerate(sets):
        assert_bits(got[:, k], dropped_and_restored(x, *s).view(np.uint32), "set %r" % (s,))


@pytest.mark.parametrize("module", ["_average", "_sweep", "_by", "_stream", "dask"])
def test_the_examples_in_the_docstrings(module):
    import doctest
    import importlib

    result = doctest.testmod(importlib.import_module("quendral." + module))
    assert result.attempted > 0 and result.failed == 0
