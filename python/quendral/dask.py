"""quendral.dask: the average per symbol over a Dask DataFrame, for whole
markets on a cluster. Dask does the scheduling; each symbol's series is one
call of the library, on whichever worker holds it. Loaded at the first use
of quendral.dask; needs dask[dataframe] (Debian: python3-dask) and, for a
cluster, distributed (python3-distributed)."""
from __future__ import annotations

from typing import Any, Hashable, Optional, Tuple

import numpy as np

from . import _arguments as arguments, _by


def average_by(ddf: Any, by: Hashable, column: Hashable, period: int, rs_period: int,
               multiplier: float, *, name: Optional[Hashable] = None,
               time: Optional[Hashable] = None, skipna: bool = False) -> Any:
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
        which must then hold the times.
    skipna : bool, default False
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
    # The same checks as average, made now, on the client.
    arguments.parameters(period, rs_period, multiplier)
    arguments.flag("skipna", skipna)

    meta = ddf._meta.assign(**{name: pd.Series(dtype=np.float32)})
    shuffled = ddf.shuffle(by)
    return shuffled.map_partitions(_partition, by, column, time, name,
                                   (period, rs_period, multiplier), skipna, meta=meta)


def _partition(part: Any, by: Hashable, column: Hashable, time: Optional[Hashable],
               name: Hashable, parameters: Tuple[int, int, float], skipna: bool) -> Any:
    """One partition: whole symbols, sorted by (symbol, time), then
    quendral.average_by over them."""
    rows, _ = _by.order(part, by, time)
    return _by.average_by(part.iloc[rows], by, column, *parameters, time=time, name=name,
                          skipna=skipna)
