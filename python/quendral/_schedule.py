"""How the series of a prepared job (quendral._average._Job) are computed:
on how many threads, and which go one Quendral call a series and which in
blocks through QuendralStream's lanes, as wide as the lanes the library
takes on this machine."""
from __future__ import annotations

import platform
import queue
from typing import Dict, FrozenSet, List

import numpy as np

from . import _segments, _threads
from ._library import STATE_SIZE, buffer, quendral

# The symbols one vector holds on each of QuendralStream's lane paths (the
# widths of QuendralStream.cpp's LanePaths), by the names
# QUENDRAL_STREAM_LANES takes, widest first, as choice.h's chooseLanes
# prefers them.
WIDTHS: Dict[str, int] = {"avx2": 4, "sse2": 2, "neon": 2, "simd128": 2, "scalar": 1}

X86 = ("x86_64", "amd64", "x86", "i386", "i486", "i586", "i686")
ARM64 = ("aarch64", "arm64")


def machine_lanes(machine: str, features: Dict[str, bool]) -> FrozenSet[str]:
    """The lane paths a processor runs, as choice.h's machineLanes() finds
    them: on x86 SSE2, and AVX2 where `features` (numpy's reading of cpuid,
    and of xgetbv for whether the system saves the 256-bit registers) has
    it; NEON on aarch64; scalar alone elsewhere. Where numpy reads otherwise
    than the library (it can be told to hide features, and may count AVX2
    only beside FMA3) the blocks are sized for the other lanes: the same
    bits. Without numpy's word AVX2 is taken as there: too wide a guess
    leaves only the series past a block's last four to their own calls, too
    narrow a one sizes every block for the narrower lanes."""
    machine = machine.lower()
    if machine in X86:
        return frozenset({"scalar", "sse2"} | ({"avx2"} if features.get("AVX2", True) else set()))
    if machine in ARM64:
        return frozenset({"scalar", "neon"})
    return frozenset({"scalar"})


def widest(runs: FrozenSet[str]) -> int:
    """The width of the lanes the library takes where none is forced: the
    widest of those the machine runs."""
    return next(WIDTHS[name] for name in WIDTHS if name in runs)


def _numpy_features() -> Dict[str, bool]:
    """numpy's reading of the processor ({} where this numpy keeps none):
    from numpy 2.0 in numpy._core, before in numpy.core."""
    import importlib

    for where in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath"):
        try:
            return dict(getattr(importlib.import_module(where), "__cpu_features__", {}))
        except ImportError:
            continue
    return {}


_widths: List[int] = []


def width() -> int:
    """How many series one vector of the library's lanes holds here, the
    machine asked once. QUENDRAL_STREAM_LANES, which forces other lanes, is
    left to the library, which reads it at each call: Feed refuses lanes
    this processor lacks, and the series then take a call each; narrower
    ones fill blocks sized for the widest all the same. Reading it here at
    each frame would cost more than a small frame's lanes save (os.environ
    answers an unset name by raising and catching KeyError)."""
    if not _widths:
        _widths.append(widest(machine_lanes(platform.machine(), _numpy_features())))
    return _widths[0]


# Series a block of the lanes: one Feed call computes them side by side, a
# vector's width at a time. Eight ran faster than four in AVX2's lanes and
# as fast as sixteen, on one thread.
LANES_BLOCK = 8


def _feeder(period, rs_period, multiplier):
    """(QuendralStreamFeed, a fresh state for these parameters,
    QuendralStreamFeedDoubles), or None when the stream library cannot be
    loaded: then every series takes its own Quendral call, the same bits."""
    library = _segments.library()
    if library is None:
        return None
    fresh = np.zeros(STATE_SIZE, np.uint8)
    if library.QuendralStreamStart(buffer(fresh), period, rs_period, multiplier) != 1:
        return None
    return library.QuendralStreamFeed, fresh, library.QuendralStreamFeedDoubles


def lanes(job, period, rs_period, multiplier):
    """(QuendralStreamFeed, a fresh state of these parameters,
    QuendralStreamFeedDoubles, the series one vector holds) where the job's
    series go through the lanes (a plain tuple: a NamedTuple made a small
    frame's call 2 % slower); None where they take a call each: fewer
    series than fill one vector (a single series always), none of any
    length, outputs that are not neighbours in memory, no stream library."""
    across = width()
    if job.n < across or job.n == 1 or job.count == 0 or not job.outputs.flags.c_contiguous:
        return None
    found = _feeder(period, rs_period, multiplier)
    if found is None:
        return None
    feed, fresh, feed_doubles = found
    return feed, fresh, feed_doubles, across


def skipping(rows, outputs, period, rs_period, multiplier, warm=False, missing=None):
    """The average of each of rows (a contiguous (series, count) array, or
    one series) with its NaNs left out, written into outputs (contiguous,
    of the same shape) at the rows they were in, NaN in theirs: what the
    library gives on the values kept, so that each continues from the last
    value before the gap, all in one Segments call. With `warm`, NaN too
    where the first period + 1 values kept pass through. `missing`:
    np.isnan(rows), when the caller has it."""
    series, count = (1, rows.shape[0]) if rows.ndim == 1 else rows.shape
    if missing is None:
        missing = np.isnan(rows)
    bits = _segments.validity(missing) if missing.any() else None
    offsets = np.arange(0, (series + 1) * count, count, dtype=np.int64)
    flat = outputs.reshape(-1)
    _segments.into(rows.reshape(-1), offsets, bits, period, rs_period, multiplier, flat)
    if warm:
        _segments.warm_up(flat, offsets, None if bits is None else ~missing.reshape(-1), period)


# A slice of a row-major source converted at a time: up to 512 rows, and
# 131,072 values (512 KB of float32, a core's L2). Slices of 64 rows were
# as fast on one thread but 2.3 times slower on 12: each numpy call lets go
# of Python's lock, and shorter calls spend their time handing it over.
STAGE_ROWS = 512
STAGE_VALUES = 131072


def _stage(job, workers):
    """job.stage over every row of a row-major source, on `workers`
    threads, a span of rows a task, a slice at a time that stays in the
    cache."""
    n, count = job.n, job.count
    step = max(16, min(STAGE_ROWS, STAGE_VALUES // n))
    span = step * max(1, -(-count // (4 * workers * step)))  # a few tasks a worker
    starts = range(0, count, span)
    threads = 1 if workers == 1 else min(workers, len(starts))
    buffers: "queue.SimpleQueue[np.ndarray]" = queue.SimpleQueue()
    for _ in range(threads):
        buffers.put(np.empty((step, n), np.float32))

    def run(t0):
        rows = buffers.get()
        for r0 in range(t0, min(t0 + span, count), step):
            job.stage(r0, min(r0 + step, t0 + span, count), rows)
        buffers.put(rows)

    _threads.run(run, starts, threads)


def compute(job, period, rs_period, multiplier, workers, skipna=False, through=None, warm=False):
    """Every series of a prepared job, on `workers` threads. Each worker has
    its own scratch (job.room(size) floats for a block of size series, made
    here once a worker: allocating in the workers, each large block its own
    mapping, would serialise them), so conversions run in parallel too, each
    just before its call, while it is in the cache.

    Through lanes (see lanes()), blocks of series go to QuendralStreamFeed
    at once, from fresh states: for each series the bits of its own Quendral
    call, computed side by side in the lanes. Float64 series that lie one
    after another (job.wide) go to QuendralStreamFeedDoubles as they are,
    which rounds each value to float32 as it reads it: no conversion pass
    of their own, whose reads of memory could not overlap the arithmetic.

    With skipna, `warm` masks the warm-up of the series with values left
    out (see skipping); the caller masks the rest. With skipna, blocks
    holding a NaN go through QuendralStreamSegments, which leaves out the
    values its validity bits mark missing."""
    n, count, outputs = job.n, job.count, job.outputs
    if count == 0 or n == 0:
        return
    if through is None:
        # A few blocks a worker, to even out the load; several series a
        # block, so that a conversion may read whole cache lines of a
        # row-major source.
        size = max(1, min(16, -(-n // (4 * workers))))
        room = job.room
    else:
        # Whole blocks of lanes where the series go round the workers
        # several times; smaller where that would leave workers idle.
        feed, fresh, feed_doubles, vector = through
        size = max(vector, min(LANES_BLOCK, -(-n // workers) // vector * vector))
        room = job.together_room
    starts = range(0, n, size)
    threads = 1 if workers == 1 else min(workers, len(starts))
    together = job.together
    if through is not None and job.stage is not None:
        _stage(job, workers)
        # The outputs hold the inputs now: each block is copied aside
        # before Feed writes over it, as in place.
        def together(k0, k1, scratch):
            rows = scratch[:(k1 - k0) * count].reshape(k1 - k0, count)
            np.copyto(rows, outputs[k0:k1])
            return rows
    scratch: "queue.SimpleQueue[np.ndarray]" = queue.SimpleQueue()
    for _ in range(threads):
        scratch.put(np.empty(room(min(size, n)) + 1024 if room else 0, np.float32))

    def one_by_one(k0, k1, mine):
        for k, row in enumerate(job.block(k0, k1, mine), k0):
            if skipna:
                skipping(row, outputs[k], period, rs_period, multiplier, warm)
            else:
                quendral(buffer(row), period, rs_period, multiplier, count,
                         buffer(outputs[k], require_writable=True))

    def run(k0):
        mine = scratch.get()
        k1 = min(k0 + size, n)
        if through is None:
            one_by_one(k0, k1, mine)
        else:
            wide = job.wide(k0, k1) if job.wide is not None else None
            rows = together(k0, k1, mine) if wide is None else None
            if skipna:
                # A block with a NaN to leave out goes to Segments at once,
                # the NaNs missing by its validity bits.
                block = rows if wide is None else wide
                missing = np.isnan(block)
                if missing.any():
                    skipping(block, outputs[k0:k1], period, rs_period, multiplier, warm, missing)
                    scratch.put(mine)
                    return
            # Whole vectors to Feed; the series past the last one take a
            # Quendral call each, the read-ahead Feed itself runs a series
            # past its vectors through, without states to make.
            fed = (k1 - k0) // vector * vector
            if fed:
                states = np.empty((fed, STATE_SIZE), np.uint8)
                states[:] = fresh
                call, source = (feed, rows) if wide is None else (feed_doubles, wide)
                if call(buffer(states, require_writable=True), fed, buffer(source[:fed]),
                        count, buffer(outputs[k0:k0 + fed], require_writable=True)) != fed:
                    # Lanes Feed refuses (QUENDRAL_STREAM_LANES naming
                    # lanes this processor lacks, or none at all): the calls
                    # one by one give the bits.
                    fed = 0
            rest = range(k0 + fed, k1)
            # The doubles' series the lanes left are converted one by one.
            left = (rows[k - k0] for k in rest) if rows is not None else job.block(rest.start, k1, mine)
            for k, row in zip(rest, left):
                quendral(buffer(row), period, rs_period, multiplier, count,
                         buffer(outputs[k], require_writable=True))
        scratch.put(mine)

    _threads.run(run, starts, threads)
