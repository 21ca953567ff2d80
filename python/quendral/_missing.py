"""Missing values, shared by every call: the warning given when the input
holds some and skipna was not asked for, and the warm-up shown as missing
(warmup="nan")."""
import struct
import warnings

import numpy as np


def count(series):
    """The NaNs of a real array."""
    return int(np.count_nonzero(np.isnan(series))) if series.dtype.kind == "f" else 0


# A few floats' Python sum costs less than a numpy call, and is NaN when
# one of them is (or when infinities of both signs are, which callers tell
# apart). The first k floats of a contiguous float32 buffer, as a tuple:
_FLOATS = [struct.Struct("=%df" % k) for k in range(33)]


def any_nan(array):
    """Whether a real array holds a NaN: numpy's minimum passes a NaN on,
    in one pass at the speed of memory, without an array of flags."""
    if array.dtype.kind != "f" or array.size == 0:
        return False
    if array.size <= 32:
        total = sum(array.tolist() if array.ndim == 1 else array.ravel().tolist())
        if total == total:
            return False
    low = np.minimum.reduce(array, axis=None)
    return bool(low != low)


def may_hold_nan(averages, period):
    """Whether the series whose averages these are (contiguous float32) may
    hold a NaN, read off a few averages: a NaN at index max(period, 1) or
    later enters the average, which is NaN from there to the last; one
    below it gives NaN in its own row only. False is sure; True may also
    be an infinity's doing, which the caller tells apart by counting the
    input's NaNs."""
    count = averages.shape[0]
    if count <= 32:
        total = sum(averages.tolist())
        return total != total
    last = averages.item(count - 1)
    if last != last:
        return True
    if period <= 1:
        first = averages.item(0)
        return first != first
    if period <= 32:
        total = sum(_FLOATS[period].unpack_from(averages))
        return total != total
    return any_nan(averages[:period])


def suspects(outputs, period):
    """may_hold_nan for each row of outputs (one a series): the rows that
    may, as an array of their indexes."""
    count = outputs.shape[1]
    if count == 0:
        return np.empty(0, np.intp)
    head = min(max(period, 1), count)
    return np.flatnonzero(np.isnan(outputs[:, count - 1]) | np.isnan(outputs[:, :head]).any(axis=1))


def listed(labels, shown=3):
    """'AAA', 'BBB' and 'CCC'; or the first few and how many more."""
    labels = list(labels)
    texts = [repr(label) for label in labels[:shown]]
    if len(labels) > shown:
        return "%s and %d more" % (", ".join(texts), len(labels) - shown)
    if len(texts) == 1:
        return texts[0]
    return "%s and %s" % (", ".join(texts[:-1]), texts[-1])


def numbered(one, many, indexes, shown=3):
    """series 0, 3 and 5: labels that are only positions."""
    texts = [str(int(k)) for k in indexes]
    if len(texts) == 1:
        return "%s %s" % (one, texts[0])
    if len(texts) > shown:
        return "%s %s and %d more" % (many, ", ".join(texts[:shown]), len(texts) - shown)
    return "%s %s and %s" % (many, ", ".join(texts[:-1]), texts[-1])


def _of(part, whole, noun, singular, plural):
    return "%d of %d %s%s %s" % (part, whole, noun, "" if whole == 1 else "s",
                                 singular if part == 1 else plural)


def warn(missing, values, where, nan_averages, averages, stacklevel,
         way="Pass skipna=True"):
    """The one warning of a call whose input holds `missing` NaNs;
    `stacklevel` as warnings.warn counts it from the caller of this."""
    message = ("%s missing (NaN) in %s; %s NaN: every average after a missing value past the "
               "warm-up is NaN. %s to leave missing values out."
               % (_of(missing, values, "value", "is", "are"), where,
                  _of(nan_averages, averages, "average", "is", "are"), way))
    warnings.warn(message, RuntimeWarning, stacklevel=stacklevel + 1)


def warm(row, period, kept=None):
    """NaN in row over what the warm-up passes through: indices 0 to
    period, or with `kept` (skipna: the values not missing) the positions
    of the first period + 1 values kept."""
    if kept is None:
        row[:period + 1] = np.nan
    else:
        row[np.flatnonzero(kept)[:period + 1]] = np.nan
