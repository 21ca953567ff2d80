"""The checks of every argument and the conversions from and to pandas,
shared by average, sweep, average_by and Stream: one wording for one
mistake, wherever it is made."""
import numbers
import sys
from typing import Any, Callable, List

import numpy as np

INT_MAX = 2**31 - 1
FLOAT32 = np.dtype(np.float32)
FLOAT32_MAX = float(np.finfo(np.float32).max)


def integer(name, value):
    """value as an int the library takes (0 to INT_MAX), or TypeError /
    ValueError naming it."""
    # bool is an int to Python, but a period of True is a mistake, not 1.
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, got %r" % (name, value))
    value = int(value)
    if not 0 <= value <= INT_MAX:
        raise ValueError("%s must be between 0 and %d, got %d" % (name, INT_MAX, value))
    return value


def real(name, value):
    """value as a float the library's float parameter holds."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, got %r" % (name, value))
    value = float(value)
    # NaN would make every blended average NaN: a mistake, not a parameter.
    if value != value:
        raise ValueError("%s must be a number, not NaN" % name)
    # The library takes a float: a finite multiplier beyond its range would
    # arrive as infinity.
    if abs(value) > FLOAT32_MAX and abs(value) != float("inf"):
        raise ValueError("%s %r is beyond the single-precision range" % (name, value))
    return value


def workers(value):
    """None (the size decides) or a positive int."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError("workers must be a positive integer or None, got %r" % (value,))
    return int(value)


def flag(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be True or False, got %r" % (name, value))
    return bool(value)


def warmup(value):
    """True for warmup="nan" (the pass-through shown as missing), False for
    "pass" (the library's own values); TypeError / ValueError otherwise."""
    if not isinstance(value, str):
        raise TypeError("warmup must be 'pass' or 'nan', got %r" % (value,))
    if value not in ("pass", "nan"):
        raise ValueError("warmup must be 'pass' or 'nan', got %r" % (value,))
    return value == "nan"


def parameters(period, rs_period, multiplier):
    return (integer("period", period), integer("rs_period", rs_period),
            real("multiplier", multiplier))


def numeric(name, array):
    """array, a real numpy array, or TypeError naming what it is."""
    if array.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers, got an array of dtype %s" % (name, array.dtype))
    return array


def pandas():
    """pandas, if the caller has it: a pandas object cannot come from
    anyone who has not imported it, so there is nothing to import here."""
    return sys.modules.get("pandas")


def _series_maker():
    """A function making a Series of (float32 array, index, name) without a
    copy. pandas before 2.1 has a fast path for what it knows to be an
    array and an index, which skips its constructor's guessing (5 us of
    12 here); later versions deprecate it and take the ordinary way."""
    pd = sys.modules["pandas"]
    try:
        version = tuple(int(part) for part in pd.__version__.split(".")[:2])
    except ValueError:
        version = (99, 0)
    if version < (2, 1):
        return lambda data, index, name: pd.Series(data, index=index, name=name, fastpath=True)
    return lambda data, index, name: pd.Series(data, index=index, name=name, copy=False)


_made: List[Callable[[Any, Any, Any], Any]] = []


def new_series(data, index, name):
    """A result as a Series with the input's index and name, not copied."""
    if not _made:
        _made.append(_series_maker())
    return _made[0](data, index, name)


def check_pandas(pd, name, dtype):
    """TypeError unless a pandas column of this dtype holds real numbers."""
    # A numpy dtype answers by its kind; pd.api.types takes microseconds a
    # question, which a short series feels.
    if isinstance(dtype, np.dtype):
        if dtype.kind not in "iuf":
            raise TypeError("%s must hold real numbers, got dtype %s" % (name, dtype))
        return
    if pd.api.types.is_bool_dtype(dtype) or not pd.api.types.is_numeric_dtype(dtype) \
            or pd.api.types.is_complex_dtype(dtype):
        raise TypeError("%s must hold real numbers, got dtype %s" % (name, dtype))


def pandas_values(series, into=None):
    """The series as contiguous float32 (missing values NaN), written into
    `into` when given."""
    if isinstance(series.dtype, np.dtype):
        source = series.to_numpy()  # a view: converted once, below
    else:
        # Nullable dtypes hold pd.NA; the library's missing value is NaN.
        source = series.to_numpy(dtype=np.float32, na_value=np.nan)
    if into is None:
        return np.ascontiguousarray(source, dtype=np.float32)
    np.copyto(into, source, casting="unsafe")
    return into


def one_series(values, what="values"):
    """(contiguous float32 copy or view of one series, the pandas Series or
    None) for a list, a 1-D real array or a Series; TypeError / ValueError
    otherwise."""
    pd = None if isinstance(values, np.ndarray) else pandas()
    if pd is not None and isinstance(values, pd.DataFrame):
        raise TypeError("%s must be one series; for a DataFrame take each column "
                        "(frame[column]) in turn" % what)
    if pd is not None and isinstance(values, pd.Series):
        check_pandas(pd, what, values.dtype)
        series = pandas_values(values)
        frame = values
    else:
        array = values if isinstance(values, np.ndarray) else np.asarray(values)
        numeric(what, array)
        if array.ndim != 1:
            raise ValueError("%s must be one series (1-D), got %d dimensions" % (what, array.ndim))
        series = np.ascontiguousarray(array, dtype=np.float32)
        frame = None
    if series.shape[0] > INT_MAX:
        raise ValueError("%s holds %d values; the library counts at most %d"
                         % (what, series.shape[0], INT_MAX))
    return series, frame


def check_out(out, shape, series_axis):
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


def same_array(a, b):
    """a and b are the same memory in the same layout (views of it too)."""
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides and a.dtype == b.dtype)
