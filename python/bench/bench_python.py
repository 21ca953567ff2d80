#!/usr/bin/python3
"""The Python package's speed, against the C call, in one run.

    bench_python.py --c-bench build/bench/quendral-bench

1. Call overhead: quendral.average on a float32 numpy array (and with out=)
   against the C call on the same sizes, timed by the Google Benchmark
   program (its Quendral/1000 and Quendral/100000), the two taken in turns.
2. Whole frames: a DataFrame of 256 float64 columns x 100,000 rows on every
   core against workers=1.
3. Sweeps: quendral.sweep of 1,000 parameter sets over 100,000 values, on
   one thread and on every core, against a loop of quendral.average over
   the same sets on one thread.
4. Short calls: a Series of 10 values against a float32 array of 10; and
   out=values (in place) against out= another array.
5. The default workers against workers=1 on frames of several shapes (the
   threshold of quendral._threads.default_workers).
6. quendral.average_by against groupby(...).transform(quendral.average) on
   long frames of interleaved symbols.
7. quendral.Stream.push of one bar for 5,000 symbols (and for one: the fixed
   cost) against the bare cffi call of QuendralStreamPush on the same
   arrays, in pairs, and against Google Benchmark's Push/5000 when
   --c-stream-bench names build/bench/quendral-stream-bench.
8. Frames through the lanes (QuendralStreamFeed on blocks of columns)
   against one Quendral call a column, in pairs, on frames of several
   shapes, on one thread and with the default workers; and the 256 x
   100,000 frame against numpy's conversion of it to float32 on as many
   threads (the floor: what reading the frame and writing a float32 one
   costs).
9. quendral.average_by on a shuffled long frame of 20,000 symbols x 500
   days (10 million rows: string symbols, day numbers, float64 closes) on
   one thread, against groupby(...).transform(lambda s: quendral.average(s,
   ...)), the same with the rows first sorted by day, and, with
   --old-package DIR (a copy of an earlier python/quendral, imported as a
   package of another name), that package's average_by, in turns.

--only overhead,frames,sweeps,short,defaults,groups,stream,lanes,segments
picks sections (all by default; overhead needs --c-bench).

Medians of repeated runs; quote the ratios, not the times. The library is
the one the package loads (QUENDRAL_LIBRARY, or the installed package's).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import timeit

import numpy as np

import quendral

SIZES = (1000, 100000)


def benchmark_medians(program, pattern, rounds):
    """Median ns per call of the Google Benchmark rows NAME/N matching
    `pattern`, by N."""
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        subprocess.run([program, "--benchmark_filter=" + pattern, "--benchmark_repetitions=%d" % rounds,
                        "--benchmark_out=" + f.name, "--benchmark_out_format=json"], check=True,
                       stdout=subprocess.DEVNULL)
        report = json.load(open(f.name))
    times = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") == "median":
            n = int(b["run_name"].split("/")[1])
            times[n] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
    return times


def c_times(program, rounds):
    """Median ns per call of Quendral/N, for each size, from the benchmark."""
    return benchmark_medians(program, "^Quendral/(%s)$" % "|".join(map(str, SIZES)), rounds)


def median_ns(call, min_time=0.05, repeat=9):
    number = 1
    while timeit.timeit(call, number=number) < min_time:
        number *= 2
    return statistics.median(timeit.repeat(call, number=number, repeat=repeat)) / number * 1e9


def prices(n, seed=2026, level=100.0, step=0.02):
    """The benchmark program's series (tests/reference.h, Generator.prices):
    splitmix64 uniforms driving a walk held near a price level. The C side
    times windows of a long one; these are its first n values."""
    c = np.uint64(0x9E3779B97F4A7C15)
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + np.arange(1, n + 1, dtype=np.uint64) * c
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    uniform = (z >> np.uint64(11)).astype(np.float64) * 2.0**-53
    out = np.empty(n, np.float32)
    x = level
    for i in range(n):
        out[i] = x
        v = float(out[i])
        x = v * (1.0 + step * (uniform[i] - 0.5)) + 0.001 * (level - v)
    return out


def overhead(program, rounds):
    """The package's overhead, two ways: against the C call timed by Google
    Benchmark (another process, in turns), and against the bare call of the
    library through cffi in this process, on the same arrays, batch for
    batch, which shares this process's noise."""
    from quendral import _average, _library

    c = {n: [] for n in SIZES}
    for _ in range(rounds):
        for n, t in c_times(program, 5).items():
            c[n].append(t)
    print("Call overhead: medians; C by Google Benchmark (%d rounds), Python in pairs" % rounds)
    print("%8s %9s %11s %12s %9s %9s %12s %9s" % ("values", "C us", "bare us", "average us",
                                                 "/ C", "/ bare", "out= us", "/ bare"))
    for n in SIZES:
        x = prices(n)
        # placed as average places its own result, half a page from x
        out = _average._empty_apart(n, "C", _library.address(x))
        bare_x, bare_out = _library.buffer(x), _library.buffer(out)
        bare = lambda: _library.quendral(bare_x, 14, 9, 2.0, n, bare_out)
        new = lambda: quendral.average(x, 14, 9, 2.0)
        into = lambda: quendral.average(x, 14, 9, 2.0, out=out)
        times = {"bare": [], "new": [], "into": []}
        for _ in range(15):
            for name, call in (("bare", bare), ("new", new), ("into", into)):
                times[name].append(median_ns(call, min_time=0.02, repeat=3))
        med = {k: statistics.median(v) for k, v in times.items()}
        pair = lambda k: statistics.median(a / b for a, b in zip(times[k], times["bare"]))
        cm = statistics.median(c[n])
        print("%8d %9.2f %11.2f %12.2f %8.2fx %8.2fx %12.2f %8.2fx"
              % (n, cm / 1e3, med["bare"] / 1e3, med["new"] / 1e3, med["new"] / cm,
                 pair("new"), med["into"] / 1e3, pair("into")))


def frames(columns, rows):
    import pandas as pd

    rng = np.random.default_rng(1)
    walks = 100 + rng.normal(0, 1, (rows, columns)).cumsum(axis=0)
    names = ["c%d" % j for j in range(columns)]
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("\nWhole frames: %d float64 columns x %d rows, medians of 5, %d cores"
          % (columns, rows, cores))
    counts = sorted({1, 2, 4, 8, cores})
    print("%-32s" % "frame" + "".join("%12s" % ("workers=%d" % w) for w in counts))
    for what, df in (
            ("float64, columns apart", pd.DataFrame({n: walks[:, j] for j, n in enumerate(names)})),
            ("float32, columns apart",
             pd.DataFrame({n: walks[:, j].astype(np.float32) for j, n in enumerate(names)})),
            ("float64, from a row-major array", pd.DataFrame(walks, columns=names))):
        times = [median_ns(lambda: quendral.average(df, 14, 9, 2.0, workers=w), repeat=5)
                 for w in counts]
        print("%-32s" % what + "".join("%9.1f ms" % (t / 1e6) for t in times))
        print("%-32s" % "  faster than workers=1"
              + "".join("%11.1fx" % (times[0] / t) for t in times))


def sweeps(count, side):
    import itertools

    x = prices(count)
    periods = [5 + 5 * i for i in range(side)]
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("\nSweeps: %d sets x %d values, medians of 5, %d cores" % (side ** 3, count, cores))
    print("%-34s %12s %12s" % ("", "ms", "vs the loop"))
    for what, rs_periods in (("grid (rs_periods shared)", [3 + 3 * i for i in range(side)]),
                             ("rs_periods all different", None)):
        if rs_periods is None:
            sets = [(5 + (k * 37) % 96, 2 + (k * 13) % side ** 3, 0.25 * (1 + k % 12))
                    for k in range(side ** 3)]
            args = ([s[0] for s in sets], [s[1] for s in sets], [s[2] for s in sets])
            kw = dict(grid=False)
        else:
            multipliers = [0.5 + 0.5 * i for i in range(side)]
            sets = list(itertools.product(periods, rs_periods, multipliers))
            args, kw = (periods, rs_periods, multipliers), {}
        loop = median_ns(lambda: [quendral.average(x, *s) for s in sets], repeat=5)
        print("%-34s %9.1f ms" % (what + ": loop of average", loop / 1e6))
        for w in (1, cores):
            t = median_ns(lambda: quendral.sweep(x, *args, workers=w, **kw), repeat=5)
            print("%-34s %9.1f ms %11.1fx" % ("  sweep, workers=%d" % w, t / 1e6, loop / t))


def short():
    import pandas as pd

    x = prices(10)
    s64, s32 = pd.Series(x.astype(np.float64), name="close"), pd.Series(x)
    print("\nShort calls: 10 values, medians of 9")
    for what, values in (("float32 array", x), ("float64 Series", s64), ("float32 Series", s32)):
        print("%-16s %8.2f us" % (what, median_ns(lambda: quendral.average(values, 14, 9, 2.0))
                                  / 1e3))
    print("\nIn place (out=values, each series copied aside first) against out= another array")
    for n in SIZES:
        x, other = prices(n), np.empty(n, np.float32)
        into = median_ns(lambda: quendral.average(x, 14, 9, 2.0, out=other))
        y = x.copy()
        inplace = median_ns(lambda: quendral.average(y, 14, 9, 2.0, out=y))
        print("%8d values %10.2f us %10.2f us %7.2fx" % (n, into / 1e3, inplace / 1e3,
                                                        inplace / into))


def defaults():
    import pandas as pd

    from quendral import _schedule, _threads

    rng = np.random.default_rng(1)
    width = _schedule.width()
    print("\nDefault workers against workers=1: float64 columns apart, medians of 7, %d cores"
          % _threads.CORES)
    print("%18s %8s %12s %12s %8s" % ("frame", "threads", "workers=1", "default", "faster"))
    for columns, rows in ((500, 5000), (2000, 250), (100, 15000), (100, 20000), (16, 100000),
                          (100, 100000), (256, 100000)):
        walks = 100 + rng.normal(0, 1, (rows, columns)).cumsum(axis=0)
        df = pd.DataFrame({"c%d" % j: walks[:, j].copy() for j in range(columns)})
        one = median_ns(lambda: quendral.average(df, 14, 9, 2.0, workers=1), repeat=7)
        default = median_ns(lambda: quendral.average(df, 14, 9, 2.0), repeat=7)
        print("%18s %8d %9.2f ms %9.2f ms %7.2fx" % ("%d x %d" % (columns, rows),
                                                    _threads.default_workers(
                                                        columns, rows,
                                                        columns >= max(2, width)),
                                                    one / 1e6, default / 1e6, one / default))


def groups():
    import pandas as pd

    rng = np.random.default_rng(3)
    print("\naverage_by against groupby(...).transform(quendral.average), medians of 5")
    print("%24s %14s %14s %8s" % ("symbols x days", "transform", "average_by", "faster"))
    for symbols, days in ((500, 2500), (5000, 250), (50, 25000)):
        df = pd.concat([pd.DataFrame({"symbol": "S%04d" % k, "day": np.arange(days),
                                      "close": 50 + rng.normal(0, 1, days).cumsum()})
                        for k in range(symbols)], ignore_index=True)
        df = df.sort_values("day", kind="stable", ignore_index=True)  # symbols interleaved
        transform = median_ns(lambda: df.groupby("symbol")["close"].transform(
            quendral.average, period=20, rs_period=9, multiplier=2.0), repeat=5)
        by = median_ns(lambda: quendral.average_by(df, "symbol", "close", 20, 9, 2.0, time="day"),
                       repeat=5)
        print("%24s %11.1f ms %11.1f ms %7.2fx" % ("%d x %d" % (symbols, days), transform / 1e6,
                                                  by / 1e6, transform / by))


def c_push_times(program, rounds):
    """Median ns per call of Google Benchmark's Push/N, for 5,000 and 1."""
    return benchmark_medians(program, "^Push/(1|5000)/", rounds)


def stream(program, rounds):
    """Stream.push against the C call: Python's cost is a fixed part (the
    checks, the output array, the call through cffi), measured with one
    symbol, and the C call's, which grows with the symbols."""
    from quendral import _library

    library = _library.stream()[1]
    bars = 4096
    print("Stream.push: one bar for every symbol, medians of %d pairs, ns a call" % 15)
    print("%8s %10s %11s %10s %9s %12s" % ("symbols", "bare ns", "push ns", "/ bare",
                                          "- bare", "Series ns"))
    fixed = None
    for n in (1, 5000):
        # Walks near 100 (prices() in Python would take minutes for 5,000).
        steps = np.random.default_rng(7).normal(0, 0.01, (bars + 100, n))
        x = (100 * np.exp(steps.cumsum(axis=0))).astype(np.float32)
        s = quendral.Stream(n, 14, 9, 2.0)
        s.feed(x[bars:])
        labelled = quendral.Stream(["S%d" % k for k in range(n)], 14, 9, 2.0)
        labelled.feed(x[bars:])
        import pandas as pd

        rows = [np.ascontiguousarray(x[t]) for t in range(bars)]
        series = [pd.Series(rows[t], index=labelled.symbols) for t in range(64)]
        bare_states = s.copy()
        cstates, out = bare_states._cstates, np.empty(n, np.float32)
        cout = _library.buffer(out)
        position = {"bare": 0, "push": 0, "series": 0}

        def bare():
            t = position["bare"] = (position["bare"] + 1) % bars
            library.QuendralStreamPush(cstates, n, _library.buffer(rows[t]), cout)

        def push():
            t = position["push"] = (position["push"] + 1) % bars
            s.push(rows[t])

        def by_label():
            t = position["series"] = (position["series"] + 1) % 64
            labelled.push(series[t])

        times = {"bare": [], "push": [], "series": []}
        for _ in range(15):
            for name, call in (("bare", bare), ("push", push), ("series", by_label)):
                times[name].append(median_ns(call, min_time=0.02, repeat=3))
        med = {k: statistics.median(v) for k, v in times.items()}
        ratio = statistics.median(a / b for a, b in zip(times["push"], times["bare"]))
        extra = statistics.median(a - b for a, b in zip(times["push"], times["bare"]))
        if n == 1:
            fixed = extra
        print("%8d %10.0f %11.0f %9.2fx %9.0f %12.0f" % (n, med["bare"], med["push"], ratio, extra,
                                                         med["series"]))
    print("fixed cost (push - bare, 1 symbol): %.0f ns" % fixed)
    if program:
        c = {n: [] for n in (1, 5000)}
        for _ in range(rounds):
            for n, t in c_push_times(program, 5).items():
                c[n].append(t)
        cm = {n: statistics.median(v) for n, v in c.items()}
        print("Google Benchmark Push/5000: %.0f ns a call (%.2f ns a symbol), Push/1: %.1f ns"
              % (cm[5000], cm[5000] / 5000, cm[1]))
        print("Stream.push(5000) %.0f ns against 2 x C + fixed = %.0f ns"
              % (med["push"], 2 * cm[5000] + fixed))


def paired(calls, pairs):
    """Each call's times (ms) over `pairs` rounds, the calls in turns, so
    that a ratio of two is of times taken side by side."""
    times = [[] for _ in calls]
    for _ in range(pairs):
        for k, call in enumerate(calls):
            times[k].append(median_ns(call, min_time=0.02, repeat=1) / 1e6)
    return times


def ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def lanes(pairs=9):
    """The lanes' path against the per-column one, which a width above
    every frame's series brings back."""
    import pandas as pd
    from concurrent.futures import ThreadPoolExecutor

    from quendral import _schedule, _threads

    width = _schedule.width
    vector = width()

    def per_column(call):
        def run():
            _schedule.width = lambda: 1 << 62
            try:
                call()
            finally:
                _schedule.width = width
        return run

    rng = np.random.default_rng(5)
    print("\nLanes (Feed on blocks of %d columns) against a call a column: float64 columns "
          "apart (rm: a frame of a row-major array), medians of %d pairs, %d cores"
          % (_schedule.LANES_BLOCK, pairs, _threads.CORES))
    print("%18s %12s %12s %8s %8s %12s %12s %8s" % ("frame", "column w=1", "lanes w=1", "faster",
                                                    "threads", "column", "lanes", "faster"))
    print("%18s %12s %12s %8s %8s %12s %12s %8s" % ("", "", "", "", "col/lanes", "default",
                                                    "default", ""))
    for columns, rows in ((2, 100000), (3, 100000), (4, 100000), (8, 100000), (16, 100000),
                          (256, 100000), (-256, 100000), (100, 20000), (500, 5000), (2000, 250),
                          (500, 100), (500, 10), (4, 1000), (2, 20)):
        # negative columns: a frame of a row-major array
        walks = 100 + rng.normal(0, 1, (rows, abs(columns))).cumsum(axis=0)
        if columns < 0:
            df = pd.DataFrame(walks, columns=["c%d" % j for j in range(-columns)])
        else:
            df = pd.DataFrame({"c%d" % j: walks[:, j].copy() for j in range(columns)})
        del walks
        one = lambda: quendral.average(df, 14, 9, 2.0, workers=1)
        default = lambda: quendral.average(df, 14, 9, 2.0)
        t = paired([per_column(one), one, per_column(default), default], pairs)
        m = [statistics.median(x) for x in t]
        threads = "%d/%d" % (_threads.default_workers(abs(columns), rows),
                             _threads.default_workers(abs(columns), rows,
                                                      abs(columns) >= max(2, vector)))
        print("%18s %9.3f ms %9.3f ms %7.2fx %8s %9.3f ms %9.3f ms %7.2fx"
              % ("%d x %d%s" % (abs(columns), rows, " rm" if columns < 0 else ""), m[0], m[1],
                 ratio(t[0], t[1]), threads, m[2], m[3], ratio(t[2], t[3])))

    columns, rows = 256, 100000
    walks = 100 + rng.normal(0, 1, (rows, columns)).cumsum(axis=0)
    df = pd.DataFrame({"c%d" % j: walks[:, j].copy() for j in range(columns)})
    del walks
    arrays = [df[c].to_numpy() for c in df.columns]
    threads = _threads.default_workers(columns, rows, lanes=True)
    print("\n%d x %d float64 columns apart against numpy's conversion to float32 on %d threads "
          "(the default workers), medians of %d rounds in turns" % (columns, rows, threads, pairs))
    with ThreadPoolExecutor(threads) as pool:
        def astype():
            # numpy's own conversion, a column a task, each a new array
            list(pool.map(lambda a: a.astype(np.float32), arrays))

        def into_one():
            # the same into one new Fortran-ordered array: the frame's layout
            result = np.empty((rows, columns), np.float32, order="F")
            list(pool.map(lambda j: np.copyto(result[:, j], arrays[j], casting="unsafe"),
                          range(columns)))

        t = paired([astype, into_one, lambda: quendral.average(df, 14, 9, 2.0),
                    per_column(lambda: quendral.average(df, 14, 9, 2.0))], pairs)
    m = [statistics.median(x) for x in t]
    print("numpy astype a column a task  %9.2f ms" % m[0])
    print("numpy into one F-order array  %9.2f ms" % m[1])
    print("average, lanes                %9.2f ms  %.2fx astype, %.2fx into one"
          % (m[2], ratio(t[2], t[0]), ratio(t[2], t[1])))
    print("average, a call a column      %9.2f ms  %.2fx astype, %.2fx into one"
          % (m[3], ratio(t[3], t[0]), ratio(t[3], t[1])))

    # Where one thread's time goes: the parts timed alone, in turns.
    array = df.to_numpy()
    native = np.asfortranarray(array, np.float32)
    faulted = np.zeros((rows, columns), np.float32, order="F")
    block = _schedule.LANES_BLOCK
    scratch = np.empty((block, rows), np.float32)

    def convert():
        for k0 in range(0, columns, block):
            np.copyto(scratch, array.T[k0:k0 + block], casting="unsafe")

    def fault():
        fresh = np.empty(rows * columns + 1024, np.float32)
        fresh[::1024] = 0  # a value in every page

    parts = [
        ("a call a column", per_column(lambda: quendral.average(df, 14, 9, 2.0, workers=1))),
        ("lanes", lambda: quendral.average(df, 14, 9, 2.0, workers=1)),
        ("lanes into out= already in memory",
         lambda: quendral.average(array, 14, 9, 2.0, workers=1, out=faulted)),
        ("Feed alone (float32 in, out= in memory)",
         lambda: quendral.average(native, 14, 9, 2.0, workers=1, out=faulted)),
        ("the conversion alone, a block at a time", convert),
        ("the first touch of a new result", fault)]
    t = paired([call for _, call in parts], pairs)
    print("\nOne thread (workers=1), the %d x %d frame, medians of %d rounds in turns"
          % (columns, rows, pairs))
    for (what, _), times in zip(parts, t):
        print("%-42s %9.2f ms  %.2fx faster than a call a column"
              % (what, statistics.median(times), ratio(t[0], times)))


def load_package(directory, name="quendral_old"):
    """The package in `directory` (a python/quendral of another commit),
    imported as `name`, beside this one: the same library file."""
    import importlib.util

    found = importlib.util.spec_from_file_location(name, os.path.join(directory, "__init__.py"),
                                                  submodule_search_locations=[directory])
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def segments(old_package, rounds=3):
    """average_by's one call over every symbol, on one thread (it starts
    none; pin the process, taskset -c 0, to keep numpy's and the library's
    work on one core)."""
    import pandas as pd

    symbols, days = 20000, 500
    rng = np.random.default_rng(9)
    names = np.array(["S%05d" % k for k in range(symbols)], dtype=object)
    df = pd.DataFrame({"symbol": np.repeat(names, days), "day": np.tile(np.arange(days), symbols),
                       "close": (50 + rng.normal(0, 1, (symbols, days)).cumsum(axis=1)).ravel()})
    df = df.sample(frac=1, random_state=9, ignore_index=True)
    calls = [("average_by", lambda: quendral.average_by(df, "symbol", "close", 20, 9, 2.0,
                                                        time="day")),
             ("groupby.transform", lambda: df.groupby("symbol")["close"].transform(
                 lambda s: quendral.average(s, 20, 9, 2.0))),
             ("sorted by day, groupby.transform",
              lambda: df.sort_values("day", kind="stable").groupby("symbol")["close"].transform(
                  lambda s: quendral.average(s, 20, 9, 2.0)))]
    if old_package:
        old = load_package(old_package)
        calls.insert(1, ("average_by of --old-package",
                         lambda: old.average_by(df, "symbol", "close", 20, 9, 2.0, time="day")))
    times = paired([call for _, call in calls], rounds)
    print("\naverage_by, %d symbols x %d days shuffled (%d rows), one thread, medians of %d rounds "
          "in turns" % (symbols, days, len(df), rounds))
    for (what, _), t in zip(calls, times):
        print("%-36s %9.0f ms  %6.2fx average_by's time" % (what, statistics.median(t),
                                                            ratio(t, times[0])))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--c-bench", help="the quendral-bench program (for the overhead)")
    p.add_argument("--c-stream-bench", help="the quendral-stream-bench program (for the stream)")
    p.add_argument("--old-package", help="a python/quendral of another commit (for segments)")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--only",
                   default="overhead,frames,sweeps,short,defaults,groups,stream,lanes,segments")
    args = p.parse_args()
    only = set(args.only.split(","))
    if "overhead" in only and not args.c_bench:
        p.error("the overhead section needs --c-bench")
    print("library: %s" % quendral.LIBRARY_PATH)
    if "overhead" in only:
        overhead(args.c_bench, args.rounds)
    if "frames" in only:
        frames(256, 100000)
    if "sweeps" in only:
        sweeps(100000, 10)
    if "short" in only:
        short()
    if "defaults" in only:
        defaults()
    if "groups" in only:
        groups()
    if "stream" in only:
        stream(args.c_stream_bench, args.rounds)
    if "lanes" in only:
        lanes()
    if "segments" in only:
        segments(args.old_package)


if __name__ == "__main__":
    sys.exit(main())
