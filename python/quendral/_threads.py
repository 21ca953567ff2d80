"""The thread pools that frames and sweeps run on, one per size, made at
first use. The library lets go of Python's lock for each call, so series
and runs of parameter sets go side by side."""
from __future__ import annotations

import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Dict

# The cores this process may run on, read once: the call is far cheaper
# than asking each time.
CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1

# Threads pay only where each series' call is long enough to cover the
# handing over of Python's lock around it, which on a virtual machine costs
# tens of microseconds. Measured on frames of float64 columns (figures in
# python/README.md): a thread for every 8,000 values of a series, every
# 150,000 values in all and every 4 series, at most one a core. Through the
# lanes (blocks of series in one QuendralStreamFeed call) a value costs
# about 2.5 times less: a thread for every 375,000 values in all there.
SERIES_VALUES_A_THREAD = 8000
VALUES_A_THREAD = 150000
LANES_VALUES_A_THREAD = 375000
SERIES_A_THREAD = 4


def default_workers(series, count, lanes=False):
    """Threads for `series` series of `count` values when the caller did not
    say; `lanes`: computed in blocks through QuendralStreamFeed."""
    values = LANES_VALUES_A_THREAD if lanes else VALUES_A_THREAD
    return max(1, min(CORES, count // SERIES_VALUES_A_THREAD, series * count // values,
                      series // SERIES_A_THREAD))


_pools: Dict[int, ThreadPoolExecutor] = {}
_lock = threading.Lock()


def pool(workers):
    """The pool of `workers` threads."""
    with _lock:
        found = _pools.get(workers)
        if found is None:
            found = _pools[workers] = ThreadPoolExecutor(workers, thread_name_prefix="quendral")
        return found


def _forget():
    """In a forked child: the pools came without their threads (fork copies
    only the thread that forks), so work handed to them would wait forever.
    New ones are made at first use, and the lock, which may have been held
    by another of the parent's threads, starts afresh."""
    global _lock
    _pools.clear()
    _lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget)


def run(call, items, threads):
    """call(item) for each item, on `threads` threads (1: this one)."""
    if threads <= 1:
        for item in items:
            call(item)
    else:
        list(pool(threads).map(call, items))
