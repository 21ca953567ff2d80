"""quendral.average: the library's one function over numpy and pandas data."""
from __future__ import annotations

from sys import modules as _modules
from typing import (TYPE_CHECKING, Any, Callable, Iterable, Literal, Optional, Sequence, Tuple,
                    TypeVar, Union, overload)

import numpy as np

from . import _arguments as arguments, _arrow, _missing, _schedule, _threads
from ._arguments import FLOAT32 as _FLOAT32, new_series as _new_series
if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd

    Frame = TypeVar("Frame", pd.Series, pd.DataFrame)
    Arrays = Union[npt.NDArray[Any], Sequence[float], Sequence[Sequence[float]]]

from ._library import address as _address, buffer as _buffer, ffi as _ffi, quendral as _quendral
from ._missing import may_hold_nan as _may_hold_nan

# warmup's default, "pass": the fast paths know it by identity.
PASS: Literal["pass"] = "pass"
Warmup = Literal["pass", "nan"]


def _empty_apart(shape, order, other):
    """np.empty(shape, float32, order), placed half a page from the address
    `other` modulo 4096. An output at the same offset in its page as the
    input (or 16 values on) makes the processor take loads of the input for
    stores to the output it must wait for (4K aliasing): a third slower.
    Two large arrays from malloc are just so placed, each at the same small
    offset from the start of its own pages."""
    size = int(np.prod(shape))
    raw = np.empty(size + 1024, np.float32)
    shift = ((other + 2048 - _address(raw)) % 4096) // 4
    flat = raw[shift:shift + size]
    return flat.reshape(shape) if order == "C" else flat.reshape(shape[::-1]).T


# Below this many values a series is too short for the placement to matter.
_APART = 1024

# The fast paths' limits, the ones every argument is checked against
# (_arguments): the C int of the periods and the count, and the largest
# float32, beyond which a finite multiplier would arrive as infinity.
_INT_MAX = arguments.INT_MAX
_FLOAT32_MAX = arguments.FLOAT32_MAX


class _Job:
    """n series of count values, ready to compute: block(k0, k1, scratch)
    gives series k0 to k1 - 1 in turn, each a contiguous float32 array,
    converted when it needs it into scratch (room(size) floats for a block of
    size series; room None: no scratch); together(k0, k1, scratch) gives
    them at once, a C-contiguous (k1 - k0, count) float32 array, series
    after series (together_room(size) floats, or None); outputs[k] is series
    k's contiguous float32 output, a view of result; wrap(result) is what
    the caller gets; stage, for a row-major source, stage(t0, t1, rows)
    writes its rows t0 to t1 - 1, converted, into the outputs (by way of
    rows, a float32 array of (at least t1 - t0, n)), for the lanes to read
    from there; wide, for a float64 source of native order whose series lie
    one after another (each contiguous, the next just after it), wide(k0, k1)
    gives series k0 to k1 - 1 as they are, a C-contiguous (k1 - k0, count)
    float64 array, for QuendralStreamFeedDoubles (None otherwise);
    missing(k) counts series k's missing values, read from the input even
    after the call (in place, counted before it); where(ks) names series
    ks for a message."""
    __slots__ = ("n", "count", "block", "room", "together", "together_room", "outputs", "result",
                 "wrap", "stage", "wide", "missing", "where")

    def __init__(self, count, block, room, together, together_room, result, outputs, wrap,
                 stage, wide, missing, where):
        self.n, self.count, self.block, self.room = outputs.shape[0], count, block, room
        self.together, self.together_room = together, together_room
        self.result, self.outputs, self.wrap = result, outputs, wrap
        self.stage, self.wide = stage, wide
        self.missing, self.where = missing, where


def _series_rows(array, series_axis):
    """A 1-D or 2-D array as rows, one a series."""
    return array[np.newaxis] if array.ndim == 1 else array.T if series_axis == 0 else array


def _prepare(values, axis, out):
    """The series of `values`, checked, with where each is read and written:
    a _Job. TypeError or ValueError, before anything is written, for values,
    axis or out that the call cannot take."""
    pd: Any = None if isinstance(values, np.ndarray) else arguments.pandas()
    wrap: Optional[Callable[[np.ndarray], Any]] = None
    columns: Any = None
    shape: Tuple[int, ...]
    where: Callable[[Any], str] = lambda ks: "values"
    if pd is not None and isinstance(values, pd.Series):
        arguments.check_pandas(pd, "values", values.dtype)
        array = arguments.pandas_values(values)
        index, name = values.index, values.name
        wrap = lambda result: _new_series(result, index, name)
        if name is not None:
            where = lambda ks: repr(name)
    elif pd is not None and isinstance(values, pd.DataFrame):
        frame = values
        for c, dtype in frame.dtypes.items():
            arguments.check_pandas(pd, "column %r" % (c,), dtype)
        # Columns of one numpy dtype are one 2-D array, read as it is; other
        # frames column by column.
        single = len(set(frame.dtypes)) == 1 and isinstance(frame.dtypes.iloc[0], np.dtype)
        if single:
            array = frame.to_numpy()
        else:
            array = None
            columns = [frame.iloc[:, j] for j in range(frame.shape[1])]
        shape, series_axis, axis = frame.shape, 0, 0
        wrap = lambda result: pd.DataFrame(result, index=frame.index, columns=frame.columns,
                                           copy=False)
        where = lambda ks: _missing.listed(frame.columns[ks])
    else:
        array = values if isinstance(values, np.ndarray) else np.asarray(values)
        arguments.numeric("values", array)
        if array.ndim == 2:
            where = lambda ks: _missing.numbered("series", "series", ks)

    if array is not None:
        if array.ndim not in (1, 2):
            raise ValueError("values must be 1-D or 2-D, got %d dimensions" % array.ndim)
        if array.ndim == 2 and axis not in (0, 1, -1, -2) or array.ndim == 1 and axis not in (0, -1):
            raise ValueError("axis must be 0%s for %d-D values, got %r"
                             % (" or 1" if array.ndim == 2 else "", array.ndim, axis))
        shape, series_axis = array.shape, axis % array.ndim
    count = shape[series_axis]
    if count > arguments.INT_MAX:
        raise ValueError("values holds %d values a series; the library counts at most %d"
                         % (count, arguments.INT_MAX))

    in_place = False
    if out is not None:
        arguments.check_out(out, shape, series_axis)
        if array is not None and np.may_share_memory(out, array):
            in_place = arguments.same_array(out, array)
            if not in_place and np.shares_memory(out, array):
                raise ValueError("out overlaps values; pass out=values itself to compute in place")
        result = out

    # One series a row of outputs, and of the input: read where it is when it
    # is contiguous float32 already, else converted a block at a time. New
    # memory is placed apart from what it is read with (see _empty_apart).
    order: Literal["C", "F"] = "F" if series_axis == 0 else "C"
    if out is None:
        result = np.empty(shape, np.float32, order=order)
    outputs = result[np.newaxis] if len(shape) == 1 else _series_rows(result, series_axis)

    def apart(scratch, k):
        """Room in scratch for series k's input, placed apart from its output
        (see _empty_apart)."""
        shift = ((_address(outputs[k]) + 2048 - _address(scratch)) % 4096) // 4
        return scratch[shift:shift + count]

    room: Optional[Callable[[int], int]] = lambda size: count  # one series at a time
    together_room: Optional[Callable[[int], int]] = lambda size: size * count
    block: Callable[[int, int, np.ndarray], Iterable[np.ndarray]]
    together: Callable[[int, int, np.ndarray], np.ndarray]
    stage: Optional[Callable[[int, int, np.ndarray], None]] = None
    wide: Optional[Callable[[int, int], np.ndarray]] = None

    def rows_in(scratch, k0, k1):
        return scratch[:(k1 - k0) * count].reshape(k1 - k0, count)

    if array is None:
        missing = lambda k: _missing.count(arguments.pandas_values(columns[k]))

        def block(k0, k1, scratch):
            for k in range(k0, k1):
                yield arguments.pandas_values(columns[k], into=apart(scratch, k))

        def together(k0, k1, scratch):
            rows = rows_in(scratch, k0, k1)
            for k in range(k0, k1):
                arguments.pandas_values(columns[k], into=rows[k - k0])
            return rows
    else:
        source = _series_rows(array, series_axis)
        if in_place:
            # The call writes over the input: its missing values counted
            # first (one pass to see that there are none, as a rule).
            counted = [_missing.count(row) for row in source] if _missing.any_nan(source) \
                else [0] * source.shape[0]
            missing = counted.__getitem__
        else:
            missing = lambda k: _missing.count(source[k])
        # Float64 series one after another (a 2-D Fortran array's columns; a
        # frame of float64 columns in one block, whose to_numpy() is such an
        # array): read as they are by FeedDoubles, as numpy's flags tell.
        if source.dtype == np.float64 and source.dtype.isnative and source.flags.c_contiguous:
            wide = lambda k0, k1: source[k0:k1]
        # In place, each series is first copied aside, one a worker at a
        # time: the library in place reads each value after it has written
        # the average over the one before, which would change the numbers.
        if source.dtype == np.float32 and source.dtype.isnative and source.flags.c_contiguous \
                and not in_place:
            if out is None and count >= _APART:
                result = _empty_apart(shape, order, _address(source))
                outputs = _series_rows(result, series_axis)
            block = lambda k0, k1, scratch: (source[k] for k in range(k0, k1))
            together = lambda k0, k1, scratch: source[k0:k1]
            room = together_room = None
        elif source.strides[1] == source.itemsize:
            def block(k0, k1, scratch):
                for k in range(k0, k1):
                    row = apart(scratch, k)
                    np.copyto(row, source[k], casting="unsafe")
                    yield row

            def together(k0, k1, scratch):
                rows = rows_in(scratch, k0, k1)
                np.copyto(rows, source[k0:k1], casting="unsafe")
                return rows
        else:
            # Along a series the source steps over whole rows (a frame made
            # from a row-major array): the block's series are converted
            # together, in tiles, which read each cache line once rather
            # than once a series.
            room = together_room

            def together(k0, k1, scratch):
                rows = rows_in(scratch, k0, k1)
                for c0 in range(0, count, 4096):
                    np.copyto(rows[:, c0:c0 + 4096], source[k0:k1, c0:c0 + 4096], casting="unsafe")
                return rows
            block = together

            def stage(t0, t1, rows):  # replaced by None below for wide series
                # Whole rows, read where they lie, converted into a small
                # buffer and written out a column at a time from the
                # cache: far faster than numpy's casting of values 2 KB apart
                # (50 ms for 256 x 100,000 against 128 on one thread).
                rows = rows[:t1 - t0]
                np.copyto(rows, source.T[t0:t1], casting="unsafe")
                np.copyto(outputs[:, t0:t1], rows.T)

    if wide is not None:
        stage = None  # a single row of series one after another: wide reads them
    return _Job(count, block, room, together, together_room, result, outputs, wrap, stage, wide,
                missing, where)


# pandas ships no annotations in Debian, and then a Series is Any to mypy:
# the arrays' overload comes first, so that arrays and lists give arrays
# there too, and the overlap mypy sees is one only without pandas-stubs.
@overload
def average(values: Arrays, period: int, rs_period: int,  # type: ignore[misc]
            multiplier: float, *, axis: int = ...,
            out: Optional["npt.NDArray[np.float32]"] = ..., workers: Optional[int] = ...,
            skipna: bool = ..., warmup: Warmup = ...) -> "npt.NDArray[np.float32]": ...
@overload
def average(values: Frame, period: int, rs_period: int, multiplier: float, *,
            axis: int = ..., out: Optional["npt.NDArray[np.float32]"] = ...,
            workers: Optional[int] = ..., skipna: bool = ..., warmup: Warmup = ...) -> Frame: ...


def average(values: Any, period: int, rs_period: int, multiplier: float, *, axis: int = 0,
            out: Optional["npt.NDArray[np.float32]"] = None, workers: Optional[int] = None,
            skipna: bool = False, warmup: Warmup = PASS) -> Any:
    """The strength-weighted exponential average of each series in `values`.

    Computed by the Quendral library itself (``quendral.LIBRARY_PATH``), in
    single precision: the very bits a host of the library gets.

    Parameters
    ----------
    values : array_like, pandas.Series, pandas.DataFrame or Arrow data
        A list, a real numpy array (1-D, or 2-D with `axis`), a Series, or
        a DataFrame (each column its own series). Other dtypes than float32
        are converted to float32 first (rounded: float32 carries 24 bits),
        arrays that are not contiguous copied. Or any other object with the
        Arrow PyCapsule interface (``__arrow_c_stream__``, else
        ``__arrow_c_array__``: a Polars or pyarrow array, series, table or
        record batch, a DuckDB result), read through the Arrow C data
        interface without importing its package: an array (its chunks one
        series, in order) or a table (a struct; each column its own
        series) of Arrow float32 or float64, nulls as missing values.
        Float32 values, and float64 ones (rounded as they are read), are
        read where the producer holds them; with nulls and without
        `skipna` they are first copied, as float32 with NaN at the nulls.
        `out` is for numpy input, and `axis` 0 the only one, here.
    period : int
        0 or more (C: ``period``): base weight 2 / (period + 1); indices 0
        to `period` pass through.
    rs_period : int
        0 or more (C: ``rsPeriod``): weight 2 / (rs_period + 1) of the
        averages of rises and falls.
    multiplier : float
        How far the strength raises the weight (C: ``multiplier``, a
        float); 0 gives the plain exponential average.
    axis : int, default 0
        For a 2-D array, the axis each series runs along: 0 (each column a
        series, as pandas) or 1 (each row).
    out : numpy.ndarray of float32, optional
        The array to write into, of the result's shape, each series
        contiguous (``order="F"`` for `axis` 0). It may be `values` itself
        (in place): the numbers are always those of a call without `out`,
        at the price of copying each series aside first (one a thread).
    workers : int, optional
        Threads for frames and 2-D arrays; by default as many as pay by the
        size (none below about 8,000 values a series); 1 for none. The bits
        do not depend on it.
    skipna : bool, default False
        False is the library's meaning: a NaN (or a pandas missing value)
        enters the average, and every blended value after it is NaN (one in
        the warm-up touches only its own row); the call then warns
        (RuntimeWarning, once a call) naming how many values are missing, in
        which series, and how many averages are NaN. True leaves missing
        values out, without a warning: their rows give NaN and the next
        value continues from the last one before them, exactly as if their
        rows were not there.
    warmup : {"pass", "nan"}, default "pass"
        "pass" is the library's meaning: indices 0 to `period` pass the
        input through. "nan" shows them as missing: NaN there (with
        `skipna`, at the first period + 1 values kept), every other
        average untouched.

    Returns
    -------
    numpy.ndarray of float32, pandas.Series or pandas.DataFrame
        The input's kind: a float32 array for arrays and lists (`out`
        itself when given); a Series or DataFrame of float32 with the
        input's index, name and columns. For Arrow data, a float32 array:
        1-D for an array, 2-D for a table (``result[:, j]`` its column j,
        each column contiguous).

    Raises
    ------
    TypeError, ValueError
        For an argument the library cannot take, naming it; nothing is
        written then: a period or rs_period that is not a whole number
        from 0 to 2147483647 (14.5, "14", True); a NaN multiplier, or a
        finite one beyond the single-precision range (an infinity is
        taken); values that are not real numbers (object, bool, complex),
        of more than 2 dimensions or with more values a series than the C
        count holds; an axis they do not have; an `out` of another shape,
        dtype or layout, or overlapping `values` other than as `values`
        itself; `workers` other than a positive integer or None, a
        `skipna` that is not a bool, a `warmup` other than "pass" and
        "nan"; Arrow data of another type than float32 and float64
        (TypeError naming its format, as 'l' for int64), a capsule that is
        not the one the interface names, `out` or an `axis` other than 0
        with Arrow data. RuntimeError for an Arrow stream that fails, with
        its message. Every Arrow structure read is released, once, whatever
        the outcome.

    Warns
    -----
    RuntimeWarning
        When `values` holds a missing value and `skipna` is False.

    Examples
    --------
    >>> import quendral
    >>> quendral.average([0, 0, 3, 6], period=2, rs_period=1, multiplier=0.0)
    array([0., 0., 3., 5.], dtype=float32)
    >>> quendral.average([0, 0, 3, 6], period=2, rs_period=1, multiplier=0.0, warmup="nan")
    array([nan, nan, nan,  5.], dtype=float32)
    """
    # The common calls first, with as little Python as they take: one
    # float32 series, plain arguments, with or without out. Everything else,
    # errors included, goes the long way below.
    if (type(values) is np.ndarray and values.dtype is _FLOAT32 and values.ndim == 1
            and type(period) is int and type(rs_period) is int and axis == 0
            and 0 <= period <= _INT_MAX and 0 <= rs_period <= _INT_MAX
            and type(multiplier) is float
            and -_FLOAT32_MAX <= multiplier <= _FLOAT32_MAX
            and (workers is None or type(workers) is int and workers > 0)
            and values.flags.c_contiguous and skipna is False and warmup is PASS):
        count = values.shape[0]
        if out is None:
            if count < _APART:
                result = np.empty(count, _FLOAT32)
                if count:
                    _quendral(_buffer(values), period, rs_period, multiplier, count, _buffer(result))
                    if _may_hold_nan(result, period):
                        _warn_series(values, result, None)
                return result
            if count <= _INT_MAX:
                x = _buffer(values)
                result = _empty_apart(count, "C", int(_ffi.cast("uintptr_t", x)))
                _quendral(x, period, rs_period, multiplier, count, _buffer(result))
                if _may_hold_nan(result, period):
                    _warn_series(values, result, None)
                return result
        # Two arrays that own their memory cannot overlap; any other pair asks
        # numpy.
        elif (type(out) is np.ndarray and out.dtype is _FLOAT32 and out.ndim == 1
              and out.shape[0] == count <= _INT_MAX and out.flags.carray and out is not values
              and (out.base is None and values.base is None
                   or not np.may_share_memory(out, values))):
            if count:
                _quendral(_buffer(values), period, rs_period, multiplier, count, _buffer(out))
                if _may_hold_nan(out, period):
                    _warn_series(values, out, None)
            return out
        elif out is values and count <= _INT_MAX and values.flags.writeable:
            # In place: the series copied aside first, as _prepare does.
            if count:
                aside = values.copy()
                _quendral(_buffer(aside), period, rs_period, multiplier, count, _buffer(out))
                if _may_hold_nan(out, period):
                    _warn_series(aside, out, None)
            return out

    elif (type(values).__name__ == "Series" and type(period) is int and type(rs_period) is int
          and axis == 0 and out is None and skipna is False and warmup is PASS
          and 0 <= period <= _INT_MAX and 0 <= rs_period <= _INT_MAX
          and type(multiplier) is float
          and -_FLOAT32_MAX <= multiplier <= _FLOAT32_MAX
          and (workers is None or type(workers) is int and workers > 0)):
        # A Series of a plain numpy dtype: what pandas' checks and its
        # Series constructor would spend (most of the call at a few hundred
        # values) is cut to what the result needs.
        pd = _modules.get("pandas")
        array = values.to_numpy() if pd is not None and type(values) is pd.Series else None
        if array is not None and array.dtype.kind in "iuf" and array.ndim == 1:
            series = np.ascontiguousarray(array, dtype=_FLOAT32)
            count = series.shape[0]
            if count <= _INT_MAX:
                x = _buffer(series)
                result = np.empty(count, _FLOAT32) if count < _APART else \
                    _empty_apart(count, "C", int(_ffi.cast("uintptr_t", x)))
                if count:
                    _quendral(x, period, rs_period, multiplier, count, _buffer(result))
                    if _may_hold_nan(result, period):
                        _warn_series(series, result, values.name)
                return _new_series(result, values.index, values.name)

    period, rs_period, multiplier = arguments.parameters(period, rs_period, multiplier)
    workers = arguments.workers(workers)
    skipna = arguments.flag("skipna", skipna)
    warm = arguments.warmup(warmup)
    if _arrow.takes(values):
        return _arrow.average(values, (period, rs_period, multiplier), skipna, warm, axis, out, 2)
    job = _prepare(values, axis, out)
    # Where the outputs of neighbouring series are neighbours in memory (a
    # result or out= of the frame's layout), blocks of them go through the
    # lanes.
    through = _schedule.lanes(job, period, rs_period, multiplier)
    if workers is None:
        workers = _threads.default_workers(job.n, job.count, lanes=through is not None)
    _schedule.compute(job, period, rs_period, multiplier, workers, skipna, through, warm)
    if not skipna:
        _warn_job(job, period)
    if warm:
        # With skipna too: a row below period + 1 is missing, or among the
        # first period + 1 values kept.
        job.outputs[:, :period + 1] = np.nan
    return job.wrap(job.result) if job.wrap else job.result


def _warn_series(values, averages, name):
    """The warning for one series, from the fast paths, if its input holds
    a NaN (the averages said it may)."""
    missing = _missing.count(values)
    if missing:
        count = values.shape[0]
        _missing.warn(missing, count, "values" if name is None else repr(name),
                      _missing.count(averages), count, stacklevel=3)


def _warn_job(job, period):
    """The warning for the series of a job whose input holds a NaN."""
    found = [(k, job.missing(k)) for k in _missing.suspects(job.outputs, period).tolist()]
    found = [(k, n) for k, n in found if n]
    if found:
        values = job.n * job.count
        _missing.warn(sum(n for _, n in found), values, job.where([k for k, _ in found]),
                      _missing.count(job.result), values, stacklevel=3)
