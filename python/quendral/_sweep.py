"""quendral.sweep: many parameter sets over one series, through QuendralSweep,
each column bit for bit what quendral.average gives with its set."""
from __future__ import annotations

import itertools
import numbers
import os
from typing import TYPE_CHECKING, Any, Iterable, Optional, Sequence, Union, overload

import numpy as np

from . import _arguments as arguments, _library, _missing, _threads
from ._arguments import INT_MAX
from ._average import PASS, Warmup

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd


def _parameter(name, value, check):
    """A number or a sequence of them, as a checked list."""
    if isinstance(value, (str, bytes)):
        raise TypeError("%s must be a number or a list of numbers, got %r" % (name, value))
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (numbers.Number, np.bool_)):
        return [check(name, value)]
    try:
        values = list(value)
    except TypeError:
        raise TypeError("%s must be a number or a list of numbers, got %r" % (name, value)) from None
    if not values:
        raise ValueError("%s is empty: give at least one value" % name)
    return [check("%s[%d]" % (name, i), v) for i, v in enumerate(values)]


def _sets(period, rs_period, multiplier, grid):
    periods = _parameter("period", period, arguments.integer)
    rs_periods = _parameter("rs_period", rs_period, arguments.integer)
    multipliers = _parameter("multiplier", multiplier, arguments.real)
    if grid:
        return list(itertools.product(periods, rs_periods, multipliers))
    lengths = {len(p) for p in (periods, rs_periods, multipliers) if len(p) > 1}
    if len(lengths) > 1:
        raise ValueError("with grid=False, period, rs_period and multiplier are zipped and must be "
                         "lists of one length (or single numbers); got lengths %d, %d and %d"
                         % (len(periods), len(rs_periods), len(multipliers)))
    n = lengths.pop() if lengths else 1
    stretch = lambda p: p * n if len(p) == 1 else p
    return list(zip(stretch(periods), stretch(rs_periods), stretch(multipliers)))


Parameter = Union[int, float, Iterable[Any]]


# The arrays' overload first: see quendral.average.
@overload
def sweep(values: Union["npt.NDArray[Any]", Sequence[float]],  # type: ignore[misc]
          period: Parameter, rs_period: Parameter, multiplier: Parameter, *, grid: bool = ...,
          workers: Optional[int] = ..., skipna: bool = ...,
          warmup: Warmup = ...) -> "npt.NDArray[np.float32]": ...
@overload
def sweep(values: "pd.Series", period: Parameter, rs_period: Parameter,
          multiplier: Parameter, *, grid: bool = ..., workers: Optional[int] = ...,
          skipna: bool = ..., warmup: Warmup = ...) -> "pd.DataFrame": ...


def sweep(values: Any, period: Parameter, rs_period: Parameter, multiplier: Parameter, *,
          grid: bool = True, workers: Optional[int] = None, skipna: bool = False,
          warmup: Warmup = PASS) -> Any:
    """The average of one series for many parameter sets at once.

    Computed by the QuendralSweep library, several sets a vector; each
    column is bit for bit ``quendral.average(values, *its set)``.

    Parameters
    ----------
    values : array_like or pandas.Series
        One series: a list, a 1-D real numpy array or a Series (converted
        to float32, as for :func:`quendral.average`).
    period, rs_period, multiplier : number or iterable of numbers
        Each one value or a list of them, as :func:`quendral.average` takes.
    grid : bool, default True
        True (the default): every combination, period outermost, then
        rs_period, then multiplier, the order of
        ``itertools.product(period, rs_period, multiplier)``. False: the
        lists paired element by element, single numbers (and lists of one)
        repeated to the common length; lists of other lengths are refused.
    workers : int, optional
        Threads the sets are split across (default: every core; 1: none).
        The bits are the same for any number.
    skipna : bool, default False
        As for :func:`quendral.average`: False warns when `values` holds a
        missing value; True leaves missing values out, each set's column
        NaN in their rows.
    warmup : {"pass", "nan"}, default "pass"
        As for :func:`quendral.average`, each set with its own period.

    Returns
    -------
    numpy.ndarray of float32 or pandas.DataFrame
        For a list or array, shape (len(values), sets), one column a set;
        for a Series, a DataFrame with its index and a MultiIndex of
        (period, rs_period, multiplier) columns.

    Raises
    ------
    TypeError, ValueError
        For an argument the library cannot take, naming it (and the
        element: ``period[2]``).

    Examples
    --------
    >>> import quendral
    >>> quendral.sweep([0, 0, 3, 6], period=[1, 2], rs_period=1, multiplier=0.0).T
    array([[0., 0., 3., 6.],
           [0., 0., 3., 5.]], dtype=float32)
    """
    sets = _sets(period, rs_period, multiplier, grid)
    workers = arguments.workers(workers)
    workers = _threads.CORES if workers is None else workers
    skipna = arguments.flag("skipna", skipna)
    warm = arguments.warmup(warmup)
    if len(sets) > INT_MAX:
        raise ValueError("%d parameter sets; the library takes at most %d a call" % (len(sets), INT_MAX))
    series, original = arguments.one_series(values)
    count = series.shape[0]

    # Row k of the library's output is set k's series: as columns, the
    # result's Fortran order.
    rows = np.empty((len(sets), count), np.float32)
    missing = np.isnan(series) if skipna else None
    if missing is not None and missing.any():
        _skipping(series, missing, sets, rows, workers)
    elif count:
        _run(series, sets, rows, workers)
    if not skipna and _missing.any_nan(series):
        name = None if original is None else original.name
        _missing.warn(_missing.count(series), count, "values" if name is None else repr(name),
                      _missing.count(rows), rows.size, stacklevel=2)
    if warm:
        kept = None if missing is None or not missing.any() else ~missing
        for k, s in enumerate(sets):
            _missing.warm(rows[k], s[0], kept)
    result = rows.T
    if original is None:
        return result
    pd = arguments.pandas()
    columns = pd.MultiIndex.from_tuples(sets, names=["period", "rs_period", "multiplier"])
    return pd.DataFrame(result, index=original.index, columns=columns, copy=False)


def _skipping(series, missing, sets, rows, workers):
    """The sweep of the values kept, each row then spread out to the rows
    they came from, NaN in the missing ones. The kept rows are computed
    packed at the front of rows' own memory and spread from the last set to
    the first, each moving only to memory already read: no second table."""
    kept = ~missing
    values = series[kept]
    m, n = values.shape[0], len(sets)
    packed = rows.reshape(-1)[:n * m].reshape(n, m)
    if m:
        _run(values, sets, packed, workers)
    for k in range(n - 1, -1, -1):
        averages = packed[k].copy()
        rows[k][missing] = np.nan
        rows[k][kept] = averages


# Sets a call, at least: fewer leave the lanes of a call half empty.
_MIN_SETS = 64


def _run(series, sets, rows, workers):
    path, function = _library.sweep()
    buffer = _library.buffer
    periods = np.array([s[0] for s in sets], np.int32)
    rs_periods = np.array([s[1] for s in sets], np.int32)
    multipliers = np.array([s[2] for s in sets], np.float32)
    count, n = series.shape[0], len(sets)
    # Contiguous runs of sets, one a thread: a grid's runs share their
    # rs_periods, which the library computes once for all the sets of a run.
    size = max(_MIN_SETS, -(-n // workers))
    starts = range(0, n, size)

    def call(k0):
        k1 = min(k0 + size, n)
        written = function(buffer(series), count, buffer(periods[k0:k1]), buffer(rs_periods[k0:k1]),
                           buffer(multipliers[k0:k1]), k1 - k0,
                           buffer(rows[k0:k1], require_writable=True))
        if written != k1 - k0:
            forced = os.environ.get("QUENDRAL_SWEEP_LANES")
            raise RuntimeError("QuendralSweep (%s) wrote %d rows of %d%s" % (
                path, written, k1 - k0,
                "" if not forced else ": QUENDRAL_SWEEP_LANES=%s names lanes this processor "
                "cannot run, or none at all" % forced))

    _threads.run(call, starts, len(starts))
