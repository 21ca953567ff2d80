"""quendral.dask: the average per symbol over a Dask DataFrame, for whole
markets on a cluster. Dask does the scheduling; each partition's symbols go
through one call of the library, on whichever worker holds it. Loaded at the first use
of quendral.dask; needs dask[dataframe] (Debian: python3-dask) and, for a
cluster, distributed (python3-distributed)."""
from __future__ import annotations

from typing import Any, Hashable, Optional, Tuple

import numpy as np

from . import _arguments as arguments, _by, _missing
from ._average import PASS, Warmup


def average_by(ddf: Any, by: Hashable, column: Hashable, period: int, rs_period: int,
               multiplier: float, *, name: Optional[Hashable] = None,
               time: Optional[Hashable] = None, skipna: bool = False,
               warmup: Warmup = PASS) -> Any:
    """The average of `column` per value of `by`, as a new column, over a
    Dask DataFrame.

    Parameters
    ----------
    ddf : dask.dataframe.DataFrame
        One row per symbol and time, in any partitioning and order.
    by : column label
        The column naming the symbol.
    column : column label
        The column to average.
    period, rs_period, multiplier
        As for :func:`quendral.average`; checked here, on the client, before
        any work is sent out.
    name : str, optional
        The new column's name; by default ``column + "_average"``.
    time : column label, optional
        The column that orders each symbol's rows; by default the index,
        which must then hold times (refused otherwise, naming `time`). A
        missing time sorts after every other time of its symbol.
    skipna : bool, default False
        As for :func:`quendral.average`, within each symbol. False: the
        column is first looked over for missing values, here, at the call
        (one pass over it on the cluster); where it holds some, the call
        warns (RuntimeWarning) naming them, their symbols and how many of
        their averages are NaN, which it computes for those symbols then.
    warmup : {"pass", "nan"}, default "pass"
        As for :func:`quendral.average`, within each symbol.

    Returns
    -------
    dask.dataframe.DataFrame
        The frame shuffled on `by`, so that all of a symbol's rows are in
        one partition, each partition sorted by symbol and time (a stable
        sort: rows of equal times keep their order), with the float32 column
        added. Each partition is :func:`quendral.average_by`'s, so every
        value is bit for bit ``quendral.average`` of its symbol's series.

    Examples
    --------
    >>> import dask.dataframe as dd, pandas as pd, quendral
    >>> pdf = pd.DataFrame({"symbol": ["A", "B", "A", "B", "A", "A"],
    ...                     "day": [1, 1, 2, 2, 3, 4],
    ...                     "close": [0.0, 5.0, 0.0, 5.0, 3.0, 6.0]})
    >>> ddf = dd.from_pandas(pdf, npartitions=2)
    >>> got = quendral.dask.average_by(ddf, "symbol", "close", 2, 1, 0.0, time="day")
    >>> got.compute().sort_values(["symbol", "day"])["close_average"].tolist()
    [0.0, 0.0, 3.0, 5.0, 5.0, 5.0]
    """
    import pandas as pd

    name = str(column) + "_average" if name is None else name
    _by._check_columns(ddf.columns, by, column, time)
    # The same checks as average_by's, made now, on the client.
    parameters = arguments.parameters(period, rs_period, multiplier)
    skipna = arguments.flag("skipna", skipna)
    warm = arguments.warmup(warmup)
    arguments.check_pandas(pd, "column %r" % (column,), ddf._meta[column].dtype)
    if time is None:
        _by.check_times(pd, ddf._meta.index)

    def averaged(frame, warm):
        meta = frame._meta.assign(**{name: pd.Series(dtype=np.float32)})
        return frame.shuffle(by).map_partitions(_partition, by, column, time, name, parameters,
                                                skipna, warm, meta=meta)

    if not skipna:
        # The NaN averages counted without the warm-up's.
        _warn(ddf, by, column, lambda frame: averaged(frame, False)[name])
    return averaged(ddf, warm)


def _warn(ddf: Any, by: Hashable, column: Hashable, averages: Any) -> None:
    """The call's warning, when the column holds a missing value in a row
    with a symbol: one pass over the column finds them, and the averages
    of their symbols are computed to count the NaNs among them."""
    import dask

    named = ~ddf[by].isna()
    missing = ddf[column].isna() & named
    total, values, symbols = dask.compute(missing.sum(), named.sum(), ddf[by][missing].unique())
    if not total:
        return
    theirs = averages(ddf[ddf[by].isin(list(symbols))])
    nan_averages, rows = dask.compute(theirs.isna().sum(), theirs.size)
    _missing.warn(int(total), int(values), _missing.listed(symbols), int(nan_averages), int(rows),
                  stacklevel=3)


def _partition(part: Any, by: Hashable, column: Hashable, time: Optional[Hashable],
               name: Hashable, parameters: Tuple[int, int, float], skipna: bool,
               warm: bool) -> Any:
    """One partition: whole symbols, sorted by (symbol, time), then
    quendral.average_by's one library call over them (the client warns for
    them all)."""
    rows, codes, symbols = _by.order(part, by, time)
    frame = part.iloc[rows].copy(deep=False)
    frame[name] = _by.averaged(_by.values_of(frame[column]), codes, lambda: codes[rows], symbols,
                               parameters, skipna, warm, warns=False)
    return frame
