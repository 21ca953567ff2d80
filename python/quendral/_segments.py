"""Series of any lengths laid end to end, as Arrow lays out a list array,
each averaged from a fresh state in one QuendralStreamSegments call: the
symbols of average_by, and the series of skipna, whose missing values a
validity bitmap leaves out."""
from typing import Any, List, Optional

import numpy as np

from . import _arguments as arguments
from ._library import STATE_SIZE, buffer, ffi, quendral, stream

_libraries: List[Any] = []


def library() -> Any:
    """QuendralStream's exports, or None when it cannot be loaded: then each
    series takes its own Quendral call over the values it keeps, the same
    bits. Asked once: a failed load is slow to repeat."""
    if not _libraries:
        try:
            _libraries.append(stream()[1])
        except ImportError:
            _libraries.append(None)
    return _libraries[0]


# Segments a call at most: their states, 96 bytes each, are made for the
# call (96 MB for this many).
CALL_SEGMENTS = 1 << 20


def validity(missing: np.ndarray) -> np.ndarray:
    """The bitmap of the values that are not missing, in Arrow's layout
    (bit i % 8 of byte i // 8, the least significant first)."""
    return np.packbits(~missing.ravel(), bitorder="little")


def valid_of(bits: Optional[np.ndarray], count: int) -> Optional[np.ndarray]:
    """The bitmap's first `count` bits as booleans (None for None)."""
    return None if bits is None else np.unpackbits(bits, count=count, bitorder="little").view(bool)


def started(found: Any, n: int, period: int, rs_period: int, multiplier: float) -> np.ndarray:
    """n fresh states (at least one row) of these parameters, checked."""
    states = np.zeros((max(n, 1), STATE_SIZE), np.uint8)
    for k in range(n):
        if found.QuendralStreamStart(buffer(states[k]), period, rs_period, multiplier) != 1:
            raise RuntimeError("QuendralStreamStart refused %d, %d, %r"
                               % (period, rs_period, multiplier))
    return states


def call(found: Any, states: np.ndarray, values: np.ndarray, offsets: np.ndarray, mask: Any,
         out: np.ndarray) -> bool:
    """One QuendralStreamSegments call (SegmentsDoubles for float64 values)
    over the segments at offsets, continued from `states` (a row each),
    missing where the bitmap buffer `mask` (or None) has a 0; False when the
    library refused it, with nothing written."""
    segments = offsets.shape[0] - 1
    entry = found.QuendralStreamSegmentsDoubles if values.dtype == np.float64 \
        else found.QuendralStreamSegments
    return entry(buffer(states, require_writable=True), segments, buffer(values), buffer(offsets),
                 ffi.NULL if mask is None else mask, buffer(out, require_writable=True)) == segments


def into(values: np.ndarray, offsets: np.ndarray, bits: Optional[np.ndarray], period: int,
         rs_period: int, multiplier: float, out: np.ndarray) -> None:
    """The averages of the segments of `values` (contiguous float32, or
    float64 of native order, which SegmentsDoubles rounds as numpy's
    conversion to float32 does) at offsets (int64, contiguous, checked),
    missing where `bits` (a uint8 bitmap, or None) has a 0, written into
    out (contiguous float32, clear of the other arrays) at the values'
    indexes. Indexes outside the segments are not written."""
    segments = offsets.shape[0] - 1
    if segments <= 0 or offsets[-1] == offsets[0]:
        return
    found = library()
    if found is not None:
        fresh = started(found, 1, period, rs_period, multiplier)[0]
        mask = None if bits is None else buffer(bits)
        refused = False
        for s0 in range(0, segments, CALL_SEGMENTS):
            s1 = min(s0 + CALL_SEGMENTS, segments)
            states = np.empty((s1 - s0, STATE_SIZE), np.uint8)
            states[:] = fresh
            if not call(found, states, values, offsets[s0:s1 + 1], mask, out):
                # Lanes refused (QUENDRAL_STREAM_LANES naming lanes this
                # processor lacks): nothing was written.
                refused = True
                break
        if not refused:
            return
    _one_by_one(values, offsets, valid_of(bits, int(offsets[-1])), period, rs_period, multiplier,
                out)


def _one_by_one(values, offsets, valid, period, rs_period, multiplier, out):
    """into's segments a Quendral call each, over the values each keeps."""
    for start, end in zip(offsets[:-1].tolist(), offsets[1:].tolist()):
        if end == start:
            continue
        x, y = values[start:end], out[start:end]
        keep = None if valid is None or valid[start:end].all() else valid[start:end]
        if keep is not None:
            x = x[keep]
        x = np.ascontiguousarray(x, np.float32)
        averages = y if keep is None else np.empty(x.shape[0], np.float32)
        if x.shape[0]:
            quendral(buffer(x), period, rs_period, multiplier, x.shape[0],
                     buffer(averages, require_writable=True))
        if keep is not None:
            y[~keep] = np.nan
            y[keep] = averages


def warm_up(out: np.ndarray, offsets: np.ndarray, valid: Optional[np.ndarray], period: int) -> None:
    """NaN in out over what each segment's warm-up passes through: the
    first period + 1 values it keeps (where `valid`, booleans over the
    values, is true; its first period + 1 values where it is None)."""
    first, last = int(offsets[0]), int(offsets[-1])
    if last == first:
        return
    lengths = np.diff(offsets)
    span = out[first:last]
    if valid is None:
        place = np.arange(first, last) - np.repeat(offsets[:-1], lengths)
        span[place <= period] = np.nan
        return
    kept = valid[first:last]
    counted = np.cumsum(kept, dtype=np.int64)
    before = np.concatenate((np.zeros(1, np.int64), counted))[offsets[:-1] - first]
    span[kept & (counted - np.repeat(before, lengths) <= period + 1)] = np.nan


def run_segments(values: Any, offsets: Any, validity: Any, period: int, rs_period: int,
                 multiplier: float, *, warm: bool = False,
                 out: Optional[np.ndarray] = None) -> np.ndarray:
    """The average of each segment of `values`, in one library call.

    values : 1-D numpy array of real numbers
        Every segment end to end. float64 (native order) and float32 are
        read as they are, each float64 value rounded to float32 as
        ``values.astype(np.float32)`` rounds it; other dtypes are converted
        to float32 first.
    offsets : 1-D array of integers
        Arrow's list offsets: segment k is values[offsets[k]:offsets[k + 1]];
        segments + 1 of them, non-decreasing, from 0 up to len(values).
    validity : bytes-like, numpy uint8 array or None
        Arrow's validity bitmap over the values (bit i % 8 of byte i // 8,
        least significant first; at least offsets[-1] bits): a 0 is a
        missing value, left out of its segment (its output NaN, the next
        value continuing from the last one kept); a NaN whose bit is 1 is a
        value, as the library takes it. None: every value is valid.
    period, rs_period, multiplier
        As for :func:`quendral.average`, every segment alike.
    warm : bool
        NaN over what each segment's warm-up passes through: its first
        period + 1 valid values.
    out : numpy float32 array, optional
        Contiguous, of len(values), to write into; it may share memory with
        `values` (they are then copied aside first).

    Returns out, or a new float32 array of len(values): segment k's
    averages bit for bit ``quendral.average`` of its valid values, at their
    indexes; NaN at missing values and outside every segment (before
    offsets[0], from offsets[-1] on).
    """
    period, rs_period, multiplier = arguments.parameters(period, rs_period, multiplier)
    array = values if isinstance(values, np.ndarray) else np.asarray(values)
    arguments.numeric("values", array)
    if array.ndim != 1:
        raise ValueError("values must be 1-D, got %d dimensions" % array.ndim)
    if array.dtype not in (np.float32, np.float64) or not array.dtype.isnative:
        array = array.astype(np.float32)
    array = np.ascontiguousarray(array)
    count = array.shape[0]
    edges = np.asarray(offsets)
    if edges.ndim != 1 or edges.shape[0] < 1 or edges.dtype.kind not in "iu":
        raise ValueError("offsets must be a 1-D array of integers, segments + 1 of them")
    edges = np.ascontiguousarray(edges, np.int64)
    if edges[0] < 0 or edges[-1] > count or (np.diff(edges) < 0).any():
        raise ValueError("offsets must rise from 0 or more to at most len(values) (%d)" % count)
    bits = None
    if validity is not None:
        bits = validity if isinstance(validity, np.ndarray) else np.frombuffer(validity, np.uint8)
        if bits.dtype != np.uint8 or bits.ndim != 1:
            raise TypeError("validity must be a bitmap of bytes (1-D uint8), got %s" % bits.dtype)
        bits = np.ascontiguousarray(bits)
        if bits.shape[0] * 8 < edges[-1]:
            raise ValueError("validity holds %d bits, fewer than the %d values"
                             % (bits.shape[0] * 8, edges[-1]))
    if out is None:
        out = np.empty(count, np.float32)
    else:
        arguments.check_out(out, (count,), 0)
        if not out.flags.c_contiguous:
            raise ValueError("out must be contiguous")
        # The library writes no output over its inputs.
        if np.may_share_memory(out, array):
            array = array.copy()
        if bits is not None and np.may_share_memory(out, bits):
            bits = bits.copy()
    out[:edges[0]] = np.nan
    out[edges[-1]:] = np.nan
    into(array, edges, bits, period, rs_period, multiplier, out)
    if warm:
        warm_up(out, edges, valid_of(bits, int(edges[-1])), period)
    return out
