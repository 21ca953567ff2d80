"""quendral.dask: the average per symbol over a Dask DataFrame, for whole
markets on a cluster. Dask does the scheduling; each symbol's series is one
call of the library, on whichever worker holds it."""
import numpy as np

from ._average import average


def average_by(ddf, by, column, period, rs_period, multiplier, *, name=None, time=None):
    """The average of `column` per value of `by`, as a new column.

    ddf         a Dask DataFrame with one row per symbol and time.
    by          the column naming the symbol.
    column      the column to average.
    period, rs_period, multiplier   as for quendral.average.
    name        the new column's name (default: column + "_average").
    time        the column that orders each symbol's rows; default: the
                index, which must then hold the times.

    Each symbol must be one series, its rows in time order. The input needs
    no particular partitioning: the result is shuffled on `by`, so that all
    of a symbol's rows are in one partition, and each partition sorted by
    symbol and time (a stable sort: rows with equal times keep their order).
    The result is that shuffled frame, with the float32 column added; its
    rows are each symbol's in time order, the symbols in no set order, and
    every value is bit for bit what quendral.average gives on that symbol's
    series. Parameters are checked here, before any work is sent out.
    """
    import pandas as pd

    name = column + "_average" if name is None else name
    for label, value in (("by", by), ("column", column)) + ((("time", time),) if time else ()):
        if value not in ddf.columns:
            raise ValueError("%s %r is not a column of the frame (it has: %s)"
                             % (label, value, ", ".join(map(str, ddf.columns))))
    # The same checks as average, made now, on the client.
    average(np.empty(0, np.float32), period, rs_period, multiplier)

    meta = ddf._meta.assign(**{name: pd.Series(dtype=np.float32)})
    shuffled = ddf.shuffle(by)
    return shuffled.map_partitions(_partition, by, column, time, name,
                                   (period, rs_period, multiplier), meta=meta)


def _partition(part, by, column, time, name, parameters):
    """One partition: whole symbols. Sorted by (symbol, time), then one call
    per symbol's run of rows, written straight into the new column."""
    import pandas as pd

    times = part.index if time is None else part[time]
    order = pd.DataFrame({"by": part[by].to_numpy(), "time": np.asarray(times)}) \
        .sort_values(["by", "time"], kind="stable").index.to_numpy()
    part = part.iloc[order]
    values = part[column]
    result = np.empty(len(part), np.float32)
    keys = part[by].to_numpy()
    starts = np.flatnonzero(np.r_[True, keys[1:] != keys[:-1]]) if len(part) else []
    ends = list(starts[1:]) + [len(part)]
    for start, end in zip(starts, ends):
        average(values.iloc[start:end], *parameters, out=result[start:end], workers=1)
    return part.assign(**{name: result})
