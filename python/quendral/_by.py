"""quendral.average_by: the average per symbol of a long pandas frame,
whatever the frame's row order: its rows ordered by symbol and time, then
every symbol's run a segment of one library call."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Callable, Hashable, Optional, Tuple

import numpy as np

from . import _arguments as arguments, _arrow, _missing, _segments
from ._average import PASS, Warmup
from ._library import ffi

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd


def order(frame: "pd.DataFrame", by: Hashable,
          time: Optional[Hashable] = None) -> Tuple["npt.NDArray[np.intp]", "npt.NDArray[np.intp]", Any]:
    """(the stable order of the rows by symbol, then time; each row's symbol
    as a code, -1 for a missing one; the symbols, by code). Symbols come in
    the order they first appear, the rows without one first; a missing time
    (NaT, NaN) sorts after every other, as in sort_values."""
    rows, places, codes, symbols = arranged(frame, by, time)
    if rows is None:
        rows = np.empty_like(places)
        rows[places] = np.arange(len(places))
    return rows, codes, symbols


def arranged(frame: "pd.DataFrame", by: Hashable, time: Optional[Hashable]) -> Tuple[Any, Any, Any, Any]:
    """order()'s, as (rows, places, codes, symbols): the order either as
    rows (rows[k] the row that comes k-th) or as places (places[i] where
    row i comes), whichever came without the other; the other None."""
    import pandas as pd

    codes, symbols = factorize(pd, frame[by])
    times = frame.index if time is None else frame[time]
    ranks, top = _ranks(pd, times)
    if ranks is not None:
        places = _distinct_places(codes, ranks, len(symbols) + 1, top)
        if places is not None:
            return None, places, codes, symbols
    # By time first, then by symbol, each sort stable: numpy sorts keys of
    # 16 bits or fewer by radix, in linear time (np.lexsort over both took
    # 4.4 s of a shuffled frame of 10 million rows, these 0.9 s).
    key = _narrow(codes + 1, len(symbols) + 1)
    if ranks is None:
        if _ascending(key):
            return np.arange(len(key)), None, codes, symbols
        return np.argsort(key, kind="stable"), None, codes, symbols
    by_time = np.argsort(ranks, kind="stable")
    return by_time[np.argsort(key[by_time], kind="stable")], None, codes, symbols


def _distinct_places(codes: Any, ranks: Any, keys: int, top: int) -> Any:
    """Each row's place in the order by code, then rank (codes from -1
    below `keys` - 1, ranks below `top`) where no two rows have both alike
    (a symbol's rows at distinct times): the number of pairs below its own,
    read off a flag for each pair that may be (0.3 s of a shuffled frame of
    10 million rows, the two radix sorts 0.9 s). None where a pair
    repeats, or where the pairs that may be outnumber twice the rows (the
    flags' and their counts' memory)."""
    n = codes.shape[0]
    if keys * top > 2 * n:
        return None
    pairs = codes + 1
    pairs *= top
    pairs += ranks
    present = np.zeros(keys * top, bool)
    present[pairs] = True
    if np.count_nonzero(present) != n:
        return None
    # Counts of 32 bits where they fit: half the memory read at random;
    # the places themselves numpy's own index type, which it indexes with
    # faster.
    below = np.cumsum(present, dtype=np.int32 if n < 1 << 31 else np.intp)
    return np.subtract(below[pairs], 1, out=np.empty(n, np.intp))


def in_order(array: Any, rows: Any, places: Any) -> Any:
    """array's rows in arranged()'s order."""
    if rows is not None:
        return array[rows]
    result = np.empty_like(array)
    result[places] = array
    return result


# Rows of an object column looked at to tell whether its rows share their
# objects.
_SAMPLE = 4096
# 2**64 over the golden ratio, odd, cut to the width of an address.
_ODD = np.uintp(0x9E3779B97F4A7C15 & int(np.iinfo(np.uintp).max))


def factorize(pd: Any, column: "pd.Series") -> Tuple["npt.NDArray[np.intp]", Any]:
    """pd.factorize(column): (codes, uniques). A column of objects is read
    first by the objects' addresses, where its rows share them (read_csv
    gives equal strings as one object): hashing addresses took 0.15 s of
    10 million rows, hashing the strings 0.9 s. The distinct objects are
    then factorized by value, in the order they first appear, which is
    their values' order of first appearance."""
    values = column.to_numpy() if column.dtype == object else None
    if values is None or values.shape[0] <= _SAMPLE:
        return pd.factorize(column)
    values = np.ascontiguousarray(values)
    addresses = np.frombuffer(ffi.buffer(ffi.cast("void *", values.ctypes.data),
                                         values.nbytes), np.uintp)
    if len(pd.unique(addresses[:_SAMPLE])) > len(pd.unique(values[:_SAMPLE])):
        return pd.factorize(column)  # equal values in objects of their own
    # Mixed by an odd multiplier (a bijection: distinct objects stay
    # distinct), which carries the addresses' varying middle bits into the
    # high bits that pandas' hash folds into its low ones; a table grown as
    # needed: one sized for every row (pandas' default) misses the cache
    # at each row (0.45 s here, 0.09 s grown).
    by_address = pd.factorize(addresses * _ODD, size_hint=_SAMPLE)[0]
    # Codes count up from 0 in the order of first appearance: each code's
    # first row is where their running maximum rises.
    running = np.maximum.accumulate(by_address)
    firsts = np.r_[0, np.flatnonzero(running[1:] != running[:-1]) + 1]
    by_value, uniques = pd.factorize(values[firsts])
    return by_value[by_address], uniques


def _ascending(values: Any) -> bool:
    return bool((values[1:] >= values[:-1]).all())


def _narrow(ranks: Any, bound: int) -> Any:
    """Ranks from 0 below `bound`, as uint16 where they fit: the radix sort's
    keys."""
    return ranks.astype(np.uint16) if bound <= 1 << 16 else ranks


def _ranks(pd: Any, times: Any) -> Tuple[Any, int]:
    """(the times as keys of the same stable order, small integers where
    the times make them so; their bound): (None, 0) where they are in
    order already (the rows of a market's file, as a rule)."""
    values: Any = np.asarray(times) if isinstance(times.dtype, np.dtype) else None
    kind = values.dtype.kind if values is not None else ""
    if kind and kind in "biufmM":
        # A NaN or NaT compares false: a series holding one is not taken as
        # in order, and goes the long way, which puts it last.
        if _ascending(values):
            return None, 0
        whole = values.view(np.int64) if kind in "mM" else values
        if kind in "biu" or kind in "mM" and not np.isnat(values).any():
            low, high = (int(whole.min()), int(whole.max())) if whole.shape[0] else (0, 0)
            if high - low < 1 << 16:  # days numbered, say: the offsets are the ranks
                return (whole - whole.dtype.type(low)).astype(np.uint16), high - low + 1
    else:
        # Other times (time zones, objects): numpy knows no order of theirs.
        values = times
    # By their rank among the distinct times, a missing one last, which is
    # numpy's order of the plain kinds.
    ranks, distinct = pd.factorize(values, sort=True, size_hint=_SAMPLE)
    top = len(distinct)
    ranks = np.where(ranks < 0, top, ranks)
    return _narrow(ranks, top + 1), top + 1


def check_times(pd: Any, index: Any) -> None:
    """TypeError naming time= unless the index holds times: without them a
    symbol's rows would be ordered by whatever the index is (row numbers,
    say: the file's order)."""
    dtype = index.dtype
    types = pd.api.types
    if types.is_datetime64_any_dtype(dtype) or types.is_timedelta64_dtype(dtype) \
            or isinstance(dtype, pd.PeriodDtype):
        return
    if dtype == object and not isinstance(index, pd.MultiIndex) and types.infer_dtype(
            index, skipna=True) in ("datetime", "datetime64", "date", "period", "timedelta"):
        return
    raise TypeError("the frame's index holds no times (dtype %s%s): pass time=COLUMN, the column "
                    "of times that orders each symbol's rows, or make the times the index"
                    % (dtype, ", row numbers" if isinstance(index, pd.RangeIndex) else ""))


def _check_columns(columns: Any, by: Hashable, column: Hashable, time: Optional[Hashable]) -> None:
    for label, value in (("by", by), ("column", column)) + ((("time", time),) if time else ()):
        if value not in columns:
            raise ValueError("%s %r is not a column of the frame (it has: %s)"
                             % (label, value, ", ".join(map(str, columns))))


def average_by(df: "pd.DataFrame", by: Hashable, column: Hashable, period: int, rs_period: int,
               multiplier: float, *, time: Optional[Hashable] = None,
               name: Optional[Hashable] = None, skipna: bool = False,
               warmup: Warmup = PASS) -> "pd.DataFrame":
    """The average of `column` for each value of `by`, as a new column.

    Parameters
    ----------
    df : pandas.DataFrame or Arrow table
        One row per symbol and time, in any order. Or an Arrow table: any
        object with the Arrow PyCapsule interface (see
        :func:`quendral.average`) whose type is a struct of columns (a
        Polars or pyarrow table or record batch, a DuckDB result), without
        importing its package: `by` of integers or strings (string, large
        string, string view, or a dictionary of them: categoricals, enums;
        null for no symbol), `time` required (a table has no index) of
        integers, floats, dates, times, timestamps or durations (null
        sorts last), `column` of float32 or float64 (nulls missing), no
        `name`.
    by : column label
        The column naming the symbol.
    column : column label
        The column to average.
    period, rs_period, multiplier
        As for :func:`quendral.average`.
    time : column label, optional
        The column that orders each symbol's rows; by default the index,
        which must then hold times (datetimes, dates, periods or
        timedeltas): any other index is refused, naming `time`. A missing
        time (NaT, NaN) sorts after every other time of its symbol.
    name : str, optional
        The new column's name; by default ``column + "_average"``.
    skipna : bool, default False
        As for :func:`quendral.average`, within each symbol: False warns
        (RuntimeWarning, once a call, naming the symbols) when the column
        holds a missing value.
    warmup : {"pass", "nan"}, default "pass"
        As for :func:`quendral.average`, within each symbol.

    Returns
    -------
    pandas.DataFrame
        `df` with the float32 column added (a new frame sharing `df`'s
        columns; `df` is not changed), its rows in `df`'s order. Each
        symbol's values are bit for bit ``quendral.average`` of that
        symbol's series in time order (rows of equal times keep their
        order); rows whose symbol is missing get NaN, as pandas' groupby
        leaves them out. For an Arrow table: that column's values alone, a
        float32 array in the table's row order.

    Examples
    --------
    >>> import pandas as pd, quendral
    >>> df = pd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "A"],
    ...                    "day": [1, 1, 2, 2, 3, 4],
    ...                    "close": [0.0, 5.0, 0.0, 5.0, 3.0, 6.0]})
    >>> quendral.average_by(df, "symbol", "close", 2, 1, 0.0, time="day")["close_average"].tolist()
    [0.0, 5.0, 0.0, 5.0, 3.0, 5.0]
    """
    if _arrow.takes(df):
        return _arrow.average_by(df, by, column, arguments.parameters(period, rs_period, multiplier),
                                 time, name, arguments.flag("skipna", skipna),
                                 arguments.warmup(warmup), 2)
    pd = arguments.pandas()
    if pd is None or not isinstance(df, pd.DataFrame):
        raise TypeError("df must be a pandas DataFrame, got %s" % type(df).__name__)
    _check_columns(df.columns, by, column, time)
    period, rs_period, multiplier = arguments.parameters(period, rs_period, multiplier)
    skipna = arguments.flag("skipna", skipna)
    warm = arguments.warmup(warmup)
    values = df[column]
    if isinstance(values, pd.DataFrame):
        raise ValueError("column %r names more than one column" % (column,))
    arguments.check_pandas(pd, "column %r" % (column,), values.dtype)
    if time is None:
        check_times(pd, df.index)
    name = str(column) + "_average" if name is None else name
    return added(df, by, values, (period, rs_period, multiplier), time, name, skipna, warm)


def added(df: "pd.DataFrame", by: Hashable, values: "pd.Series", parameters: Tuple[int, int, float],
          time: Optional[Hashable], name: Hashable, skipna: bool, warm: bool) -> "pd.DataFrame":
    """average_by's work, its arguments checked: `values` the column, in
    df's rows."""
    rows, places, codes, symbols = arranged(df, by, time)
    averages = averaged(in_order(values_of(values), rows, places), codes,
                        lambda: in_order(codes, rows, places), symbols, parameters, skipna, warm)
    if places is not None:
        result = averages[places]
    else:
        result = np.empty_like(averages)
        result[rows] = averages
    frame = df.copy(deep=False)
    frame[name] = result
    return frame


def values_of(values: "pd.Series") -> Any:
    """The column as numpy reads it: float64 as it is (the library rounds
    each value to float32 as it reads it), anything else as float32."""
    if isinstance(values.dtype, np.dtype) and values.dtype == np.float64 and values.dtype.isnative:
        return values.to_numpy()
    return arguments.pandas_values(values)


def averaged(series: Any, codes: Any, sorted_codes: Callable[[], Any], symbols: Any,
             parameters: Tuple[int, int, float], skipna: bool, warm: bool,
             warns: bool = True) -> Any:
    """The averages (float32) of `series`, a column's values in the order
    order() gave with `codes` and `symbols` (sorted_codes() the codes in
    that order): the rows without a symbol first (NaN), then each symbol's
    run, a segment of one library call. `warns` False for a part of a call
    that warns for all."""
    period, rs_period, multiplier = parameters
    averages = np.empty(series.shape[0], np.float32)
    offsets = np.cumsum(np.bincount(codes + 1, minlength=len(symbols) + 1), dtype=np.int64)
    averages[:offsets[0]] = np.nan
    bits = valid = None
    if skipna and _missing.any_nan(series):
        missing = np.isnan(series)
        bits, valid = _segments.validity(missing), ~missing
    _segments.into(series, offsets, bits, period, rs_period, multiplier, averages)
    if warns and not skipna:
        _warn(series, averages, sorted_codes, symbols)
    if warm:
        _segments.warm_up(averages, offsets, valid, period)
    return averages


def _warn(series, averages, sorted_codes, symbols, stacklevel=5):
    """average_by's warning, if a symbol's series holds a NaN: the rows
    without a symbol enter no average, and are not counted.
    sorted_codes() gives the rows' codes in the series' order."""
    if not _missing.any_nan(series):
        return
    codes = sorted_codes()
    named = codes >= 0
    missing = np.isnan(series) & named
    if missing.any():
        where = _missing.listed(symbols[np.unique(codes[missing])])
        _missing.warn(int(missing.sum()), int(named.sum()), where,
                      _missing.count(averages[named]), int(named.sum()), stacklevel=stacklevel)
