"""Missing values, shared by every call: the warning given when the input
holds some and skipna was not asked for, and the warm-up shown as missing
(warmup="nan")."""
import warnings

import numpy as np


def count(series):
    """The NaNs of a real array."""
    return int(np.count_nonzero(np.isnan(series))) if series.dtype.kind == "f" else 0


def any_nan(array):
    """Whether a real array holds a NaN: numpy's minimum passes a NaN on,
    in one pass at the speed of memory, without an array of flags."""
    if array.dtype.kind != "f" or array.size == 0:
        return False
    if array.size <= 32:
        # A Python sum of a few floats costs less than a numpy call: a NaN
        # makes it NaN (so do infinities of both signs, told apart below).
        total = sum(array.ravel().tolist())
        if total == total:
            return False
    low = np.minimum.reduce(array, axis=None)
    return bool(low != low)


def may_hold_nan(averages, period):
    """Whether the series whose averages these are may hold a NaN, read off
    a few averages: a NaN at index max(period, 1) or later enters the
    average, which is NaN from there to the last; one below it gives NaN
    in its own row only. False is sure; True may also be an infinity's
    doing, which the caller tells apart by counting the input's NaNs."""
    count = averages.shape[0]
    if not count:
        return False
    head = period if period > 1 else 1
    if head > count:
        head = count
    if head <= 32:
        # A Python sum of a few floats costs less than a numpy call: a NaN
        # makes it NaN (so do infinities of both signs).
        total = sum(averages[:head].tolist(), averages.item(count - 1))
        return total != total
    last = averages.item(count - 1)
    return last != last or any_nan(averages[:head])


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
