"""quendral.average: the library's one function over numpy and pandas data."""
import numbers
import os
import queue
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _library

LIBRARY_PATH, _ffi, _quendral = _library.load()
_buffer = _ffi.from_buffer

INT_MAX = 2**31 - 1
_FLOAT32 = np.dtype(np.float32)
_FLOAT32_MAX = float(np.finfo(np.float32).max)
# The cores this process may run on, read once: the call is far cheaper
# than asking each time.
_CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def _integer(name, value):
    # bool is an int to Python, but a period of True is a mistake, not 1.
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, got %r" % (name, value))
    value = int(value)
    if not 0 <= value <= INT_MAX:
        raise ValueError("%s must be between 0 and %d, got %d" % (name, INT_MAX, value))
    return value


def _real(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %r" % (name, value))
    value = float(value)
    # The library takes a float: a finite multiplier beyond its range would
    # arrive as infinity.
    if abs(value) > _FLOAT32_MAX and value == value and abs(value) != float("inf"):
        raise ValueError("%s %r is beyond the single-precision range" % (name, value))
    return value


def _workers(value):
    if value is None:
        return _CORES
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError("workers must be a positive integer or None, got %r" % (value,))
    return int(value)


def _numeric(name, array):
    """array as a real numpy array, or TypeError naming what it is."""
    if array.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers, got an array of dtype %s" % (name, array.dtype))
    return array


def _pandas():
    """pandas, if the caller has it: a pandas object cannot come from
    anyone who has not imported it, so there is nothing to import here."""
    return sys.modules.get("pandas")


def _check_pandas(pd, name, dtype):
    if pd.api.types.is_bool_dtype(dtype) or not pd.api.types.is_numeric_dtype(dtype) \
            or pd.api.types.is_complex_dtype(dtype):
        raise TypeError("%s must hold real numbers, got dtype %s" % (name, dtype))


def _pandas_values(series, into=None):
    """The series as contiguous float32, written into `into` when given."""
    if isinstance(series.dtype, np.dtype):
        source = series.to_numpy()  # a view: converted once, below
    else:
        # Nullable dtypes hold pd.NA; the library's missing value is NaN.
        source = series.to_numpy(dtype=np.float32, na_value=np.nan)
    if into is None:
        return np.ascontiguousarray(source, dtype=np.float32)
    np.copyto(into, source, casting="unsafe")
    return into


def _address(array):
    return int(_ffi.cast("uintptr_t", _buffer(array)))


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


_pools = {}
_pools_lock = threading.Lock()


def _pool(workers):
    with _pools_lock:
        pool = _pools.get(workers)
        if pool is None:
            pool = _pools[workers] = ThreadPoolExecutor(workers, thread_name_prefix="quendral")
        return pool


def _check_out(out, shape, series_axis):
    if not isinstance(out, np.ndarray):
        raise TypeError("out must be a numpy array, got %s" % type(out).__name__)
    if out.dtype != np.float32 or not out.dtype.isnative:
        raise TypeError("out must have dtype float32, got %s" % out.dtype)
    if out.shape != shape:
        raise ValueError("out must have shape %s, got %s" % (shape, out.shape))
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if not out.flags.aligned or (shape[series_axis] > 1 and out.strides[series_axis] != 4):
        hint = " (order='F' for axis=0)" if len(shape) == 2 and series_axis == 0 else ""
        raise ValueError("out must hold each series contiguously%s; got strides %s"
                         % (hint, out.strides))


def _same_array(a, b):
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides and a.dtype == b.dtype)


def _compute(n, count, block, outputs, period, rs_period, multiplier, workers, room=None):
    """n series of count values, in blocks: block(k0, k1, scratch) gives
    series k0 to k1 - 1 in turn, each a contiguous float32 array, converted
    when it needs it into scratch (room(size) floats for a block of size
    series, made once a worker:
    allocating in the workers, each large block its own mapping, would
    serialise them). Conversions so run in parallel too, each just before
    its call, while it is in the cache. outputs[k] is series k's contiguous
    float32 output."""
    if count == 0 or n == 0:
        return
    # A few blocks a worker, to even out the load; several series a block,
    # so that a conversion may read whole cache lines of a row-major source.
    size = max(1, min(16, -(-n // (4 * workers))))
    starts = range(0, n, size)
    threads = 1 if workers == 1 else min(workers, len(starts))
    scratch = queue.SimpleQueue()
    for _ in range(threads):
        scratch.put(np.empty(room(min(size, n)) + 1024 if room else 0, np.float32))

    def run(k0):
        mine = scratch.get()
        for k, row in enumerate(block(k0, min(k0 + size, n), mine), k0):
            _quendral(_buffer(row), period, rs_period, multiplier, count,
                      _buffer(outputs[k], require_writable=True))
        scratch.put(mine)

    if threads == 1:
        for k0 in starts:
            run(k0)
    else:
        # The call lets go of the GIL: the series run side by side.
        list(_pool(threads).map(run, starts))


def average(values, period, rs_period, multiplier, *, axis=0, out=None, workers=None):
    """The strength-weighted exponential average of each series in `values`.

    values      a list, a real numpy array (1-D, or 2-D with `axis`), a pandas
                Series or a pandas DataFrame (each column a series). Computed
                in single precision: other dtypes are converted to float32.
    period      int >= 0 (C: period): base weight 2 / (period + 1); indices 0
                to period pass through.
    rs_period   int >= 0 (C: rsPeriod): weight of the averages of rises and
                falls, 2 / (rs_period + 1).
    multiplier  real (C: multiplier, a float): how far the strength raises the
                weight; 0 gives the plain exponential average.
    axis        for a 2-D array, the axis along which each series runs:
                0 (each column a series, as pandas) or 1 (each row).
    out         a float32 array of the result's shape to write into, each
                series contiguous; may be `values` itself (in place, as the C
                function computes it).
    workers     threads for 2-D input (default: every core; 1: no pool). The
                bits are the same for any number.

    Returns the input's kind: float32 numpy array, or a Series / DataFrame
    with the input's index, name and columns. Bad arguments raise TypeError or
    ValueError naming the argument, and nothing is written.
    """
    # The common calls first, with as little Python as they take: one
    # float32 series, plain arguments, with or without out. Everything else,
    # errors included, goes the long way below. (The literals are INT_MAX
    # and the largest float32: constants cost nothing to look up.)
    if (type(values) is np.ndarray and values.dtype is _FLOAT32 and values.ndim == 1
            and type(period) is int and type(rs_period) is int and axis == 0
            and 0 <= period <= 2147483647 and 0 <= rs_period <= 2147483647
            and type(multiplier) is float
            and -3.4028234663852886e38 <= multiplier <= 3.4028234663852886e38
            and (workers is None or type(workers) is int and workers > 0)
            and values.flags.c_contiguous):
        count = values.shape[0]
        if out is None:
            if count < _APART:
                result = np.empty(count, _FLOAT32)
                if count:
                    _quendral(_buffer(values), period, rs_period, multiplier, count, _buffer(result))
                return result
            if count <= 2147483647:
                x = _buffer(values)
                result = _empty_apart(count, "C", int(_ffi.cast("uintptr_t", x)))
                _quendral(x, period, rs_period, multiplier, count, _buffer(result))
                return result
        # Two arrays that own their memory cannot overlap; any other pair asks
        # numpy.
        elif (type(out) is np.ndarray and out.dtype is _FLOAT32 and out.ndim == 1
              and out.shape[0] == count <= 2147483647 and out.flags.carray
              and (out is values or (out.base is None and values.base is None)
                   or not np.may_share_memory(out, values))):
            if count:
                _quendral(_buffer(values), period, rs_period, multiplier, count, _buffer(out))
            return out

    period = _integer("period", period)
    rs_period = _integer("rs_period", rs_period)
    multiplier = _real("multiplier", multiplier)
    workers = _workers(workers)

    pd = None if isinstance(values, np.ndarray) else _pandas()
    wrap = None
    if pd is not None and isinstance(values, pd.Series):
        _check_pandas(pd, "values", values.dtype)
        array = _pandas_values(values)
        index, name = values.index, values.name
        wrap = lambda result: pd.Series(result, index=index, name=name, copy=False)
    elif pd is not None and isinstance(values, pd.DataFrame):
        frame = values
        for c, dtype in frame.dtypes.items():
            _check_pandas(pd, "column %r" % (c,), dtype)
        columns = [frame.iloc[:, j] for j in range(frame.shape[1])]
        # Columns of one numpy dtype are one 2-D array, read as it is; other
        # frames column by column.
        single = len(set(frame.dtypes)) == 1 and isinstance(frame.dtypes.iloc[0], np.dtype)
        array = frame.to_numpy() if single else None
        shape, series_axis, axis = frame.shape, 0, 0
        wrap = lambda result: pd.DataFrame(result, index=frame.index, columns=frame.columns,
                                           copy=False)
    else:
        array = values if isinstance(values, np.ndarray) else np.asarray(values)
        _numeric("values", array)

    if array is not None:
        if array.ndim not in (1, 2):
            raise ValueError("values must be 1-D or 2-D, got %d dimensions" % array.ndim)
        if array.ndim == 2 and axis not in (0, 1, -1, -2) or array.ndim == 1 and axis not in (0, -1):
            raise ValueError("axis must be 0%s for %d-D values, got %r"
                             % (" or 1" if array.ndim == 2 else "", array.ndim, axis))
        shape, series_axis = array.shape, axis % array.ndim
    count = shape[series_axis]
    if count > INT_MAX:
        raise ValueError("values holds %d values a series; the library counts at most %d"
                         % (count, INT_MAX))

    if out is not None:
        _check_out(out, shape, series_axis)
        if array is not None and np.may_share_memory(out, array) \
                and not _same_array(out, array) and np.shares_memory(out, array):
            raise ValueError("out overlaps values; pass out=values itself to compute in place")
        result = out

    # One series a row of outputs, and of the input: read where it is when it
    # is contiguous float32 already, else converted a block at a time. New
    # memory is placed apart from what it is read with (see _empty_apart).
    order = "F" if series_axis == 0 else "C"
    if out is None:
        result = np.empty(shape, np.float32, order=order)
    outputs = result[np.newaxis] if len(shape) == 1 else result.T if series_axis == 0 else result

    def apart(scratch, k):
        """Room in scratch for series k's input, placed apart from its output
        (see _empty_apart)."""
        shift = ((_address(outputs[k]) + 2048 - _address(scratch)) % 4096) // 4
        return scratch[shift:shift + count]

    room = lambda size: count  # one series at a time
    if array is None:
        def block(k0, k1, scratch):
            for k in range(k0, k1):
                yield _pandas_values(columns[k], into=apart(scratch, k))
    else:
        source = array[np.newaxis] if array.ndim == 1 else array.T if series_axis == 0 else array
        if source.dtype == np.float32 and source.dtype.isnative and source.flags.c_contiguous:
            if out is None and count >= _APART:
                result = _empty_apart(shape, order, _address(source))
                outputs = result[np.newaxis] if len(shape) == 1 else \
                    result.T if series_axis == 0 else result
            block = lambda k0, k1, scratch: (source[k] for k in range(k0, k1))
            room = None
        elif source.strides[1] == source.itemsize:
            def block(k0, k1, scratch):
                for k in range(k0, k1):
                    row = apart(scratch, k)
                    np.copyto(row, source[k], casting="unsafe")
                    yield row
        else:
            # Along a series the source steps over whole rows (a frame made
            # from a row-major array): the block's series are converted
            # together, in tiles, which read each cache line once rather
            # than once a series.
            room = lambda size: size * count

            def block(k0, k1, scratch):
                rows = scratch[:(k1 - k0) * count].reshape(k1 - k0, count)
                for c0 in range(0, count, 4096):
                    np.copyto(rows[:, c0:c0 + 4096], source[k0:k1, c0:c0 + 4096], casting="unsafe")
                return rows

    _compute(outputs.shape[0], count, block, outputs, period, rs_period, multiplier, workers, room)
    return wrap(result) if wrap else result
