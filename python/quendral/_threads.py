"""The thread pools that frames and sweeps run on, one per size, made at
first use. The library lets go of Python's lock for each call, so series
and runs of parameter sets go side by side."""
import os
import threading
from concurrent.futures import ThreadPoolExecutor

# The cores this process may run on, read once: the call is far cheaper
# than asking each time.
CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1

_pools = {}
_lock = threading.Lock()


def pool(workers):
    """The pool of `workers` threads."""
    with _lock:
        found = _pools.get(workers)
        if found is None:
            found = _pools[workers] = ThreadPoolExecutor(workers, thread_name_prefix="quendral")
        return found


def run(call, items, threads):
    """call(item) for each item, on `threads` threads (1: this one)."""
    if threads <= 1:
        for item in items:
            call(item)
    else:
        list(pool(threads).map(call, items))
