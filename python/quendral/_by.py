"""quendral.average_by: the average per symbol of a long pandas frame, one
library call a symbol over its rows sorted together, whatever the frame's
row order."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Hashable, Optional, Tuple

import numpy as np

from . import _arguments as arguments, _arrow, _missing
from ._average import PASS, Warmup
from ._schedule import skipping as _skipping
from ._library import buffer, ffi, quendral

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd


def order(frame: "pd.DataFrame", by: Hashable,
          time: Optional[Hashable] = None) -> Tuple["npt.NDArray[np.intp]", "npt.NDArray[np.intp]", Any]:
    """(the stable order of the rows by symbol, then time; each row's symbol
    as a code, -1 for a missing one; the symbols, by code). Symbols come in
    the order they first appear; a missing time (NaT, NaN) sorts after
    every other, as in sort_values."""
    import pandas as pd

    codes, symbols = pd.factorize(frame[by])
    times = frame.index if time is None else frame[time]
    ranks: Any = np.asarray(times) if isinstance(times.dtype, np.dtype) else None
    if ranks is None or ranks.dtype.kind not in "biufmM":
        # Other times (time zones, objects) by their rank: numpy sorts the
        # plain kinds itself, NaN and NaT last.
        ranks = pd.factorize(times, sort=True)[0]
        ranks = np.where(ranks < 0, ranks.max(initial=0) + 1, ranks)
    return np.lexsort((ranks, codes)), codes, symbols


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
          time: Optional[Hashable], name: Hashable, skipna: bool, warm: bool,
          warns: bool = True) -> "pd.DataFrame":
    """average_by's work, its arguments checked: `values` the column, in
    df's rows; `warns`: False for a part of a call that warns for all."""
    period, rs_period, multiplier = parameters
    rows, codes, symbols = order(df, by, time)
    n = len(rows)
    series = arguments.pandas_values(values)[rows]
    codes = codes[rows]
    averages = np.empty(n, np.float32)
    if n:
        starts = np.flatnonzero(np.r_[True, codes[1:] != codes[:-1]])
        ends = np.r_[starts[1:], n]
        # Pointers into the two sorted arrays, a symbol's run of rows each:
        # no array is made a symbol.
        x = ffi.cast("float *", buffer(series))
        y = ffi.cast("float *", buffer(averages, require_writable=True))
        for start, end, code in zip(starts.tolist(), ends.tolist(), codes[starts].tolist()):
            if code < 0:
                averages[start:end] = np.nan
            elif skipna:
                _skipping(series[start:end], averages[start:end], period, rs_period, multiplier,
                          warm)
            else:
                quendral(x + start, period, rs_period, multiplier, end - start, y + start)
        if not skipna:
            if warns:
                _warn(series, averages, codes, symbols)
            if warm:
                # Each symbol's rows 0 to period (its first row is a start).
                place = np.arange(n) - np.repeat(starts, ends - starts)
                averages[place <= period] = np.nan
    result = np.empty(n, np.float32)
    result[rows] = averages
    frame = df.copy(deep=False)
    frame[name] = result
    return frame


def _warn(series, averages, codes, symbols, stacklevel=4):
    """average_by's warning, if a symbol's series holds a NaN: the rows
    without a symbol enter no average, and are not counted."""
    if not _missing.any_nan(series):
        return
    named = codes >= 0
    missing = np.isnan(series) & named
    if missing.any():
        where = _missing.listed(symbols[np.unique(codes[missing])])
        _missing.warn(int(missing.sum()), int(named.sum()), where,
                      _missing.count(averages[named]), int(named.sum()), stacklevel=stacklevel)
