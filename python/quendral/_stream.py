"""quendral.Stream: a state per symbol, one bar at a time, through
QuendralStream, every average bit for bit what quendral.average gives over
the whole series."""
from __future__ import annotations

import numbers
import os
from typing import TYPE_CHECKING, Any, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _arguments as arguments, _library, _missing
from ._arguments import FLOAT32 as _FLOAT32, INT_MAX
from ._library import STATE_SIZE

if TYPE_CHECKING:
    import numpy.typing as npt
    import pandas as pd

# With skipna, a mark a symbol beside its state's bytes: NONE, its last bar
# (if any) is its state's; PUSH, its last bar is missing and not in the
# state; REPLACE, a missing value was amended into its last bar, and the
# state still holds the value it replaced, as its last bar, now void.
NONE, PUSH, REPLACE = 0, 1, 2

_NO_BAR = "amend: a symbol has no bar yet to amend (push or feed one first)"

Parameter = Union[int, float, Sequence[Any], "npt.NDArray[Any]", "pd.Series"]
Symbols = Union[int, Sequence[Any], "pd.Index"]


def _lanes_hint():
    forced = os.environ.get("QUENDRAL_STREAM_LANES")
    return "" if not forced else (": QUENDRAL_STREAM_LANES=%s names lanes this processor cannot "
                                  "run, or none at all" % forced)


def _labels(symbols):
    """(count, the labels as a pandas Index or None) for a count or labels."""
    if isinstance(symbols, numbers.Integral) and not isinstance(symbols, (bool, np.bool_)):
        n = int(symbols)
        if not 1 <= n <= INT_MAX:
            raise ValueError("symbols must be between 1 and %d, got %d" % (INT_MAX, n))
        return n, None
    if isinstance(symbols, (str, bytes)) or isinstance(symbols, np.ndarray) and symbols.ndim != 1:
        raise TypeError("symbols must be a count or a list (or pandas Index) of labels, got %r"
                        % (symbols,))
    # Labels are aligned as pandas aligns them: imported for them.
    import pandas as pd
    if isinstance(symbols, (pd.Series, pd.DataFrame)):
        raise TypeError("symbols must be a count or a list (or pandas Index) of labels, got a %s"
                        % type(symbols).__name__)
    try:
        labels = symbols if isinstance(symbols, pd.Index) else pd.Index(list(symbols))
    except TypeError:
        raise TypeError("symbols must be a count or a list (or pandas Index) of labels, got %r"
                        % (symbols,)) from None
    if len(labels) == 0:
        raise ValueError("symbols is empty: give at least one label")
    if len(labels) > INT_MAX:
        raise ValueError("%d symbols; the library takes at most %d" % (len(labels), INT_MAX))
    if not labels.is_unique:
        raise ValueError("symbols must be distinct labels; repeated: %r"
                         % (list(labels[labels.duplicated()].unique()[:5]),))
    return len(labels), labels


def _order(what, index, labels):
    """Where each of the stream's labels is in `index` (None: in order
    already), or ValueError naming the labels missing or not the stream's."""
    # The stream's own Index (a Series made with stream.symbols) needs no
    # comparing: 10 us for 5,000 labels.
    if index is labels or index.equals(labels):
        return None
    if not index.is_unique:
        raise ValueError("%s has repeated labels: %r"
                         % (what, list(index[index.duplicated()].unique()[:5])))
    where = index.get_indexer(labels)
    missing = where < 0
    if missing.any():
        raise ValueError("%s has no value for the stream's symbols %r"
                         % (what, list(labels[missing][:5])))
    if len(index) != len(labels):
        raise ValueError("%s has labels that are not the stream's symbols: %r"
                         % (what, list(index.difference(labels)[:5])))
    return where


class Stream:
    """The averages of many symbols, one bar at a time.

    Each symbol has a state of its own in the QuendralStream library: the
    averages in double precision, the last input, how far the series is
    into its warm-up, and what it takes to redo the last bar. Whatever the
    split of a series into :meth:`feed` and :meth:`push` calls, each bar's
    average is bit for bit what :func:`quendral.average` gives for the
    whole series, on every target.

    Parameters
    ----------
    symbols : int, list of labels or pandas.Index
        How many symbols, or their labels: then values given as a Series
        or a DataFrame are taken by label, and the averages come back as a
        Series (or a DataFrame) with them.
    period, rs_period : int, or one per symbol
        As for :func:`quendral.average`: a number for every symbol, or a
        list, an array or a Series (by label) with one for each.
    multiplier : float, or one per symbol
        As for :func:`quendral.average`, likewise.
    skipna : bool, default False
        False is the library's meaning, as :func:`quendral.average`'s: a
        missing value (NaN) enters the average, and the call warns
        (RuntimeWarning, once a call). True leaves it out, as batch
        ``skipna=True`` does: a missing value pushed, amended or fed gives
        NaN and leaves its symbol's state as it was, so that any sequence
        of calls gives, bar for bar, ``quendral.average(bars,
        skipna=True)`` over each symbol's bars (their values after the
        amends).

    Notes
    -----
    ``stream.to_bytes()`` (or ``bytes(stream)``) is the symbols' states, 96
    bytes each, as the C library keeps them: :meth:`from_bytes` takes them
    back, in this process or another, on any target, and they continue bit
    for bit; pickling carries the same bytes, the labels and `skipna`.
    With skipna, a stream whose last bar of a symbol was amended to a
    missing value is refused them (its state still holds the value that
    bar had) until the next bar is pushed; a missing bar pushed last is
    simply not in them. A Stream is one series of calls: calls from two
    threads on one Stream at once are the caller's race.

    Examples
    --------
    >>> import quendral
    >>> stream = quendral.Stream(2, period=2, rs_period=1, multiplier=0.0)
    >>> stream.feed([[0, 1], [0, 1], [3, 1]])
    array([[0., 1.],
           [0., 1.],
           [3., 1.]], dtype=float32)
    >>> stream.push([6, 1])
    array([5., 1.], dtype=float32)
    >>> stream.amend([9, 1])  # the last bar once more, with another value
    array([7., 1.], dtype=float32)
    """

    __slots__ = ("_states", "_cstates", "_labels", "_n", "_library", "_marks")

    def __init__(self, symbols: Symbols, period: Parameter, rs_period: Parameter,
                 multiplier: Parameter, *, skipna: bool = False) -> None:
        skipna = arguments.flag("skipna", skipna)
        n, labels = _labels(symbols)
        periods = _parameter("period", period, n, labels, arguments.integer)
        rs_periods = _parameter("rs_period", rs_period, n, labels, arguments.integer)
        multipliers = _parameter("multiplier", multiplier, n, labels, arguments.real)
        library = _library.stream()[1]
        states = np.zeros((n, STATE_SIZE), np.uint8)
        sets = len(periods) * len(rs_periods) * len(multipliers)
        if sets == 1:
            # One state made, copied to every symbol: Start is all there is.
            if library.QuendralStreamStart(_library.buffer(states[0]), periods[0], rs_periods[0],
                                           multipliers[0]) != 1:
                raise RuntimeError("QuendralStreamStart refused %d, %d, %r"
                                   % (periods[0], rs_periods[0], multipliers[0]))
            states[1:] = states[0]
        else:
            pick = lambda values, k: values[k if len(values) > 1 else 0]
            for k in range(n):
                p, r, m = pick(periods, k), pick(rs_periods, k), pick(multipliers, k)
                if library.QuendralStreamStart(_library.buffer(states[k]), p, r, m) != 1:
                    raise RuntimeError("QuendralStreamStart refused %d, %d, %r" % (p, r, m))
        self._adopt(states, labels, library, np.zeros(n, np.uint8) if skipna else None)

    def _adopt(self, states, labels, library, marks):
        self._states, self._labels, self._n, self._library = states, labels, states.shape[0], library
        self._cstates = _library.buffer(states, require_writable=True)
        self._marks = marks  # None without skipna

    # --- the bars -------------------------------------------------------

    def push(self, values: Any) -> Any:
        """One new bar for every symbol.

        Parameters
        ----------
        values : array_like or pandas.Series
            One value per symbol, in the stream's order, or a Series with a
            value for each of the stream's labels (in any order; a stream
            made with a count has the labels 0 to count - 1).

        Returns
        -------
        numpy.ndarray of float32 or pandas.Series
            The new bar's average of each symbol: a Series with the
            stream's labels when it has labels, an array otherwise.

        Raises
        ------
        TypeError, ValueError
            For values the stream cannot take, naming them; no state
            changes then.
        """
        if not (type(values) is np.ndarray and values.dtype is _FLOAT32
                and values.shape == (self._n,) and values.flags.c_contiguous):
            values = self._bar("values", values)
        n = self._n
        out = None if self._marks is None else self._skipping(values, amend=False)
        if out is None:
            out = np.empty(n, _FLOAT32)
            if self._library.QuendralStreamPush(self._cstates, n, _library.buffer(values),
                                                _library.buffer(out)) != n:
                raise RuntimeError("QuendralStreamPush refused the states of this stream")
            if self._marks is None and _missing.any_nan(values):
                self._warn(values, out)
        return out if self._labels is None else _series(out, self._labels)

    def amend(self, values: Any) -> Any:
        """The last bar once more, with other values: the bar still forming.

        The states and the averages are then what a :meth:`push` of these
        values in place of the last bar's would have made; any number of
        amends may follow one another.

        Parameters
        ----------
        values : array_like or pandas.Series
            As for :meth:`push`.

        Returns
        -------
        numpy.ndarray of float32 or pandas.Series
            As for :meth:`push`.

        Raises
        ------
        TypeError, ValueError
            For values the stream cannot take, and (ValueError) before the
            first bar, when there is none to amend (with skipna, a symbol
            whose only bars are missing has one: amending it pushes);
            no state changes then.
        """
        if not (type(values) is np.ndarray and values.dtype is _FLOAT32
                and values.shape == (self._n,) and values.flags.c_contiguous):
            values = self._bar("values", values)
        n = self._n
        out = None if self._marks is None else self._skipping(values, amend=True)
        if out is None:
            out = np.empty(n, _FLOAT32)
            if self._library.QuendralStreamAmend(self._cstates, n, _library.buffer(values),
                                                 _library.buffer(out)) != n:
                raise ValueError(_NO_BAR)
            if self._marks is None and _missing.any_nan(values):
                self._warn(values, out)
        return out if self._labels is None else _series(out, self._labels)

    def _skipping(self, values, amend):
        """push (or amend) with skipna, by each symbol's mark, or None where
        no value is missing and no mark is set: the plain call then."""
        marks = self._marks
        missing = np.isnan(values)
        if not missing.any() and not marks.any():
            return None
        kept = ~missing
        # A value for a missing bar is pushed, one for a void bar amends it.
        pushed = kept & (marks == PUSH) if amend else kept & (marks != REPLACE)
        amended = kept & ~pushed
        out = np.full(self._n, np.nan, _FLOAT32)
        done = []
        library = self._library
        for chosen, call in ((pushed, library.QuendralStreamPush),
                             (amended, library.QuendralStreamAmend)):
            ks = np.flatnonzero(chosen)
            if len(ks):
                states, got = self._states[ks], np.empty(len(ks), _FLOAT32)
                if call(_library.buffer(states), len(ks), _library.buffer(values[ks]),
                        _library.buffer(got)) != len(ks):
                    if call is library.QuendralStreamAmend:
                        raise ValueError(_NO_BAR)
                    raise RuntimeError("QuendralStreamPush refused the states of this stream")
                out[ks] = got
                done.append((ks, states))
        voided = missing & (marks == NONE)
        if amend and voided.any():
            # A missing value amended in: the symbol must have a bar, as the
            # library tells by amending a copy.
            ks = np.flatnonzero(voided)
            trial = self._states[ks]
            if library.QuendralStreamAmend(_library.buffer(trial), len(ks),
                                           _library.buffer(np.zeros(len(ks), _FLOAT32)),
                                           _library.buffer(np.empty(len(ks), _FLOAT32))) != len(ks):
                raise ValueError(_NO_BAR)
        for ks, states in done:
            self._states[ks] = states
        marks[voided] = REPLACE if amend else PUSH
        marks[kept] = NONE
        return out

    def _warn(self, values, averages):
        """The warning of a call without skipna whose values hold a NaN:
        values and averages are bars as rows (or one bar), symbols as
        columns, in the stream's order."""
        missing = np.isnan(values)
        ks = np.flatnonzero(missing if missing.ndim == 1 else missing.any(axis=0))
        where = _missing.numbered("symbol", "symbols", ks) if self._labels is None \
            else _missing.listed(self._labels[ks])
        _missing.warn(int(missing.sum()), values.size, where, _missing.count(averages),
                      averages.size, stacklevel=3, way="Make the Stream with skipna=True")

    def feed(self, history: Any) -> Any:
        """Many bars for every symbol: a warm-up from history, or a batch.

        Parameters
        ----------
        history : array_like or pandas.DataFrame
            Bars as rows, symbols as columns: a 2-D array (or nested list)
            of shape (bars, symbols) in the stream's order, or a DataFrame
            with a column for each of the stream's labels (in any order).
            A C-ordered float32 array is read where it is, row by row; a
            Fortran-ordered one column by column; others are converted to
            float32 first.

        Returns
        -------
        numpy.ndarray of float32 or pandas.DataFrame
            The average of every bar, in the shape and kind of `history`:
            an array of its shape and memory order, or a DataFrame with its
            index and columns.

        Raises
        ------
        TypeError, ValueError
            For history the stream cannot take, naming it; no state
            changes then.
        """
        n = self._n
        pd: Any = None if isinstance(history, np.ndarray) else arguments.pandas()
        frame = None
        where = None
        if pd is not None and isinstance(history, pd.DataFrame):
            for c, dtype in history.dtypes.items():
                arguments.check_pandas(pd, "history column %r" % (c,), dtype)
            labels = self._labels if self._labels is not None else pd.RangeIndex(n)
            where = _order("history's columns", history.columns, labels)
            frame = history
            if len(set(history.dtypes)) == 1 and isinstance(history.dtypes.iloc[0], np.dtype):
                array = history.to_numpy()
            else:
                array = np.empty(history.shape, _FLOAT32, order="F")
                for j in range(history.shape[1]):
                    arguments.pandas_values(history.iloc[:, j], into=array[:, j])
        else:
            array = history if isinstance(history, np.ndarray) else np.asarray(history)
            arguments.numeric("history", array)
            if array.ndim != 2:
                raise ValueError("history must be 2-D, bars as rows and symbols as columns; got %d "
                                 "dimensions" % array.ndim)
            if array.shape[1] != n:
                raise ValueError("history must have a column for each of the %d symbols, got %d"
                                 % (n, array.shape[1]))
        bars = array.shape[0]
        if bars > INT_MAX:
            raise ValueError("history holds %d bars; the library takes at most %d a call"
                             % (bars, INT_MAX))
        native = array.dtype == _FLOAT32 and array.dtype.isnative and array.flags.aligned
        if where is not None:
            # The stream's order: column k is symbol k.
            array = array[:, where]
            native = False
        if not (native and (array.flags.c_contiguous or array.flags.f_contiguous)):
            array = np.asarray(array, dtype=_FLOAT32, order="F" if array.flags.f_contiguous
                               or not array.flags.c_contiguous and array.strides[0] < array.strides[1]
                               else "C")
        # Both orders at once (one symbol, or one bar): Feed, which runs one
        # symbol as Quendral does.
        rows = array.flags.c_contiguous and not array.flags.f_contiguous
        result = np.empty(array.shape, _FLOAT32, order="C" if rows else "F")
        if bars and not (self._marks is not None and self._feed_skipping(array, result)):
            self._feed_states(self._cstates, n, array, result)
            if self._marks is None and _missing.any_nan(array):
                self._warn(array, result)
        if where is not None:
            back = np.empty(n, np.intp)
            back[where] = np.arange(n)
            result = result[:, back]
        if frame is None:
            return result
        return pd.DataFrame(result, index=frame.index, columns=frame.columns, copy=False)

    def _feed_states(self, states, n, array, result):
        """Feed (array and result in Fortran order) or Rows (C order) of
        the bars of n states."""
        library = self._library
        if array.flags.c_contiguous and not array.flags.f_contiguous:
            name = "Rows"
            done = library.QuendralStreamRows(states, n, _library.buffer(array), array.shape[0],
                                              _library.buffer(result))
        else:
            name = "Feed"
            done = library.QuendralStreamFeed(states, n, _library.buffer(array.T), array.shape[0],
                                              _library.buffer(result.T))
        if done != n:
            raise RuntimeError("QuendralStream%s refused the states of this stream%s"
                               % (name, _lanes_hint()))

    def _feed_skipping(self, array, result):
        """feed with skipna, the bars as pushes one by one would go; False
        where no value is missing and no mark is set: the plain call then.
        The symbols with no missing value and no void bar are fed together,
        each other one on its own, its values kept."""
        marks = self._marks
        missing = np.isnan(array)
        gaps = missing.any(axis=0)
        if not gaps.any() and not marks.any():
            return False
        library, buffer = self._library, _library.buffer
        done: List[Tuple[Any, np.ndarray]] = []
        together = np.flatnonzero(~gaps & (marks != REPLACE))
        if len(together):
            states = self._states[together]
            bars = np.asfortranarray(array[:, together])
            got = np.empty(bars.shape, _FLOAT32, order="F")
            self._feed_states(buffer(states), len(together), bars, got)
            result[:, together] = got
            done.append((together, states))
        for k in np.flatnonzero(gaps | (marks == REPLACE)).tolist():
            kept = ~missing[:, k]
            values = np.ascontiguousarray(array[kept, k])
            state, got = self._states[k].copy(), np.empty(values.shape[0], _FLOAT32)
            first = 0
            if values.shape[0] and marks[k] == REPLACE:
                # The first value kept replaces the void bar.
                if library.QuendralStreamAmend(buffer(state), 1, buffer(values[:1]),
                                               buffer(got[:1])) != 1:
                    raise RuntimeError("QuendralStreamAmend refused a state of this stream")
                first = 1
            if values.shape[0] > first and library.QuendralStreamFeed(
                    buffer(state), 1, buffer(values[first:]), values.shape[0] - first,
                    buffer(got[first:])) != 1:
                raise RuntimeError("QuendralStreamFeed refused a state of this stream%s"
                                   % _lanes_hint())
            result[:, k] = np.nan
            result[kept, k] = got
            done.append(([k], state[np.newaxis]))
        for ks, states in done:
            self._states[ks] = states
        # The last bar's mark, as pushes give it: a missing last bar is not
        # in the state, but where no value was kept and the last bar was
        # void already, which stays so.
        last = missing[-1]
        had = ~missing.all(axis=0)
        marks[~last] = NONE
        marks[last & (had | (marks != REPLACE))] = PUSH
        return True

    def _bar(self, what, values):
        """One bar's values as n contiguous float32 in the stream's order."""
        n = self._n
        pd = None if isinstance(values, np.ndarray) else arguments.pandas()
        if pd is not None and isinstance(values, pd.Series):
            arguments.check_pandas(pd, what, values.dtype)
            labels = self._labels if self._labels is not None else pd.RangeIndex(n)
            where = _order(what, values.index, labels)
            bar = arguments.pandas_values(values)
            return bar if where is None else bar[where]
        if pd is not None and isinstance(values, pd.DataFrame):
            raise TypeError("%s must be one bar (one value per symbol); for many bars use feed"
                            % what)
        array = values if isinstance(values, np.ndarray) else np.asarray(values)
        arguments.numeric(what, array)
        if array.ndim != 1:
            raise ValueError("%s must be one value per symbol (1-D), got %d dimensions%s"
                             % (what, array.ndim, "; for many bars use feed" if array.ndim == 2
                                else ""))
        if array.shape[0] != n:
            raise ValueError("%s must hold one value for each of the %d symbols, got %d"
                             % (what, n, array.shape[0]))
        return np.ascontiguousarray(array, dtype=_FLOAT32)

    # --- what the stream is -----------------------------------------------

    @property
    def symbols(self) -> Any:
        """The labels (a pandas Index), or the count for a stream made with one."""
        return self._n if self._labels is None else self._labels

    def __len__(self) -> int:
        return self._n

    def __repr__(self) -> str:
        skipna = ", skipna" if self.skipna else ""
        if self._labels is None:
            return "quendral.Stream(%d symbols%s)" % (self._n, skipna)
        shown = ", ".join(repr(x) for x in self._labels[:4])
        return "quendral.Stream(%d symbols: %s%s%s)" % (self._n, shown,
                                                        ", ..." if self._n > 4 else "", skipna)

    @property
    def skipna(self) -> bool:
        """Whether missing values are left out (see :class:`Stream`)."""
        return self._marks is not None

    def to_bytes(self) -> bytes:
        """The states, 96 bytes a symbol, as the C library keeps them (the
        same as ``bytes(stream)``), for :meth:`from_bytes`.

        Raises
        ------
        ValueError
            With skipna, while a symbol's last bar was amended to a missing
            value: its state still holds the value that bar had. Push the
            next bar first.
        """
        if self._marks is not None:
            void = np.flatnonzero(self._marks == REPLACE)
            if len(void):
                where = _missing.numbered("symbol", "symbols", void) if self._labels is None \
                    else _missing.listed(self._labels[void])
                raise ValueError("%s: the last bar was amended to a missing value, which the "
                                 "state does not hold (it holds the value that bar had): push "
                                 "the next bar first" % where)
        return self._states.tobytes()

    def __bytes__(self) -> bytes:
        return self.to_bytes()

    def copy(self) -> "Stream":
        """An independent stream in the same state, with the same labels
        (and with skipna, the same marks)."""
        copy = Stream.__new__(Stream)
        copy._adopt(self._states.copy(), self._labels, self._library,
                    None if self._marks is None else self._marks.copy())
        return copy

    def __reduce__(self):
        return (_restore, (self.to_bytes(), self._labels, self.skipna))

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview],
                   symbols: Optional[Symbols] = None, *, skipna: bool = False) -> "Stream":
        """A stream from states saved by ``bytes(stream)``, anywhere.

        Parameters
        ----------
        data : bytes-like
            The states, 96 bytes a symbol, as ``bytes(stream)`` gives them
            (or as a C host keeps its QuendralState array).
        symbols : int, list of labels or pandas.Index, optional
            Their count or labels, as for :class:`Stream`; by default the
            count the bytes hold, without labels.
        skipna : bool, default False
            As for :class:`Stream`; every symbol's last bar, if it has one,
            is then its state's.

        Returns
        -------
        Stream
            The stream, continuing bit for bit where the saved one was.

        Raises
        ------
        TypeError, ValueError
            For data that is not whole states of this library's layout, or
            symbols that do not match their count.

        Examples
        --------
        >>> import quendral
        >>> stream = quendral.Stream(["a", "b"], 14, 9, 2.0)
        >>> _ = stream.feed([[100, 50], [101, 49]])
        >>> again = quendral.Stream.from_bytes(bytes(stream), ["a", "b"])
        >>> (again.push([102, 48]) == stream.push([102, 48])).all()
        True
        """
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("data must be bytes (as bytes(stream) gives), got %s"
                            % type(data).__name__)
        skipna = arguments.flag("skipna", skipna)
        raw = np.frombuffer(bytes(data), np.uint8)
        if raw.shape[0] == 0 or raw.shape[0] % STATE_SIZE:
            raise ValueError("data must be whole states of %d bytes, got %d bytes"
                             % (STATE_SIZE, raw.shape[0]))
        n = raw.shape[0] // STATE_SIZE
        labels = None
        if symbols is not None:
            count, labels = _labels(symbols)
            if count != n:
                raise ValueError("data holds %d states, symbols %d" % (n, count))
        library = _library.stream()[1]
        states = raw.reshape(n, STATE_SIZE).copy()
        # The library's own test of every state: a bar fed to copies, which
        # it refuses, writing nothing, when one of them is not a state.
        trial = states.copy()
        if library.QuendralStreamFeed(_library.buffer(trial), n, _library.buffer(np.zeros(n, _FLOAT32)),
                                      1, _library.ffi.NULL) != n:
            if _lanes_hint():
                raise RuntimeError("QuendralStreamFeed refused%s" % _lanes_hint())
            raise ValueError("data is not states of this library's layout (QuendralStream, "
                             "%d bytes a state)" % STATE_SIZE)
        stream = cls.__new__(cls)
        stream._adopt(states, labels, library, np.zeros(n, np.uint8) if skipna else None)
        return stream


def _restore(data, labels, skipna=False):
    return Stream.from_bytes(data, labels, skipna=skipna)


def _series(values, labels):
    return arguments.new_series(values, labels, None)


def _parameter(name, value, n, labels, check):
    """A parameter for every symbol: [one value] for all, or n values."""
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (numbers.Number, np.bool_)):
        return [check(name, value)]
    if isinstance(value, (str, bytes)):
        raise TypeError("%s must be a number or one per symbol, got %r" % (name, value))
    pd = arguments.pandas()
    if pd is not None and isinstance(value, pd.Series):
        where = _order(name, value.index, labels if labels is not None else pd.RangeIndex(n))
        value = value.to_numpy() if where is None else value.to_numpy()[where]
    try:
        values = list(value)
    except TypeError:
        raise TypeError("%s must be a number or one per symbol, got %r" % (name, value)) from None
    if len(values) != n:
        raise ValueError("%s must be one number or one for each of the %d symbols, got %d"
                         % (name, n, len(values)))
    return [check("%s[%d]" % (name, i), v) for i, v in enumerate(values)]
