"""quendral.dask: the average per symbol over a Dask DataFrame, for whole
markets on a cluster. Dask does the scheduling; each symbol's series is one
call of the library, on whichever worker holds it."""
import numpy as np

from . import _arguments as arguments, _by


def average_by(ddf, by, column, period, rs_period, multiplier, *, name=None, time=None,
               skipna=False):
    """The average of `column` per value of `by`, as a new column.

    ddf         a Dask DataFrame with one row per symbol and time.
    by          the column naming the symbol.
    column      the column to average.
    period, rs_period, multiplier   as for quendral.average.
    name        the new column's name (default: column + "_average").
    time        the column that orders each symbol's rows; default: the
                index, which must then hold the times.
    skipna      as for quendral.average, within each symbol.

    Each symbol must be one series, its rows in time order. The input needs
    no particular partitioning: the result is shuffled on `by`, so that all
    of a symbol's rows are in one partition, and each partition sorted by
    symbol and time (a stable sort: rows with equal times keep their order).
    The result is that shuffled frame, with the float32 column added; its
    rows are each symbol's in time order, the symbols in no set order, and
    every value is bit for bit what quendral.average gives on that symbol's
    series: each partition is quendral.average_by's. Parameters are checked
    here, before any work is sent out.
    """
    import pandas as pd

    name = column + "_average" if name is None else name
    _by._check_columns(ddf.columns, by, column, time)
    # The same checks as average, made now, on the client.
    arguments.parameters(period, rs_period, multiplier)
    arguments.flag("skipna", skipna)

    meta = ddf._meta.assign(**{name: pd.Series(dtype=np.float32)})
    shuffled = ddf.shuffle(by)
    return shuffled.map_partitions(_partition, by, column, time, name,
                                   (period, rs_period, multiplier), skipna, meta=meta)


def _partition(part, by, column, time, name, parameters, skipna):
    """One partition: whole symbols, sorted by (symbol, time), then
    quendral.average_by over them."""
    rows, _ = _by.order(part, by, time)
    return _by.average_by(part.iloc[rows], by, column, *parameters, time=time, name=name,
                          skipna=skipna)
