#!/usr/bin/env python3
"""Writes faces.json: the calls that the Python and the npm packages must
answer alike, each with the output bits both must give.

The expected bits are not taken from either package: they come from the
reference of make_vectors.py (the definition written afresh in Python),
composed as the options are defined:
  - skipna: the average of the valid values alone, put back at their
    places, NaN at the missing ones;
  - warmup "nan": the places of the values the warm-up passes through
    (indices 0 to period of the series averaged) NaN;
  - sweep: one row per set, every combination by default (period first,
    then rsPeriod, then multiplier), paired with grid false;
  - a Stream with skipna: after each push or amend, the average of every
    symbol's bars so far (an amend replacing the last), missing ones left
    out;
  - refusals: the argument named.

    python3 tests/faces/make_faces.py > tests/faces/faces.json

Values: numbers, null for a missing value (NaN). Outputs: hex bits of
floats; 7fc00000 matches any NaN.
"""
import itertools
import json
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vectors"))
from make_vectors import bits, f32, quendral  # noqa: E402

NAN = float("nan")


def hexes(xs):
    return ["%08x" % bits(x) for x in xs]


def average(xs, period, rs_period, multiplier, skipna=False, warmup="pass"):
    xs = [f32(x) for x in xs]
    multiplier = f32(multiplier)
    if skipna:
        places = [i for i, x in enumerate(xs) if not math.isnan(x)]
        valid = quendral([xs[i] for i in places], period, rs_period, multiplier) if places else []
    else:
        places = list(range(len(xs)))
        valid = quendral(xs, period, rs_period, multiplier) if xs else []
    out = [NAN] * len(xs)
    for k, (i, v) in enumerate(zip(places, valid)):
        out[i] = NAN if warmup == "nan" and k <= period else v
    return out


def sets(period, rs_period, multiplier, grid=True):
    lists = [p if isinstance(p, list) else [p] for p in (period, rs_period, multiplier)]
    if grid:
        return list(itertools.product(*lists))
    n = max(len(p) for p in lists)
    return list(zip(*[p * n if len(p) == 1 else p for p in lists]))


def stream(symbols, period, rs_period, multiplier, ops):
    """The averages after each op: each symbol's bars so far (an amend
    replacing the last bar, a feed adding its bars), missing ones left out."""
    bars = [[] for _ in range(symbols)]
    outputs = []
    for op, values in ops:
        if op == "feed":
            added = []
            for k in range(symbols):
                start = len(bars[k])
                bars[k] += values[k]
                added.append(average(bars[k], period, rs_period, multiplier, skipna=True)[start:])
            outputs.append([hexes(a) for a in added])
            continue
        for k in range(symbols):
            if op == "push":
                bars[k].append(values[k])
            else:
                bars[k][-1] = values[k]
        outputs.append(hexes([average(b, period, rs_period, multiplier, skipna=True)[-1] for b in bars]))
    return outputs


def series(values):
    return [None if isinstance(v, float) and math.isnan(v) else v for v in values]


def cases():
    gappy = [10, 11, NAN, 12, 11.5, 13, NAN, NAN, 14, 13.25, 15, 16.5, NAN, 15.75, 17]
    late = [NAN] * 6 + [20, 21, 19.5, 22, 23, 22.5, 24]
    clean = [1, 2, 4, 3, 5, 8, 7, 9, 12, 11, 10, 13]
    out = []

    def add_average(name, xs, p, r, m, **options):
        out.append({"name": name, "call": "average", "values": series(xs), "period": p,
                    "rs_period": r, "multiplier": m, "options": options,
                    "expect": hexes(average(xs, p, r, m, **options))})

    add_average("gaps, NaN runs through", gappy, 3, 2, 1.5)
    add_average("gaps left out", gappy, 3, 2, 1.5, skipna=True)
    add_average("late listing left out", late, 2, 3, 2.0, skipna=True)
    add_average("warm-up as missing", clean, 4, 3, 2.0, warmup="nan")
    add_average("warm-up of the valid values", gappy, 3, 2, 1.5, skipna=True, warmup="nan")
    add_average("period past the series, warm-up as missing", clean[:4], 5, 3, 2.0, warmup="nan")
    add_average("period 0 left out", gappy, 0, 1, 0.0, skipna=True)
    out.append({"name": "out is the input", "call": "average_in_place", "values": series(clean),
                "period": 2, "rs_period": 2, "multiplier": 1.0, "options": {},
                "expect": hexes(average(clean, 2, 2, 1.0))})

    def add_sweep(name, xs, p, r, m, grid=None, **options):
        chosen = sets(p, r, m, True if grid is None else grid)
        if grid is not None:
            options = dict(options, grid=grid)
        out.append({"name": name, "call": "sweep", "values": series(xs), "period": p,
                    "rs_period": r, "multiplier": m, "options": options,
                    "sets": [list(s) for s in chosen],
                    "expect": [hexes(average(xs, *s, skipna=options.get("skipna", False),
                                             warmup=options.get("warmup", "pass")))
                               for s in chosen]})

    add_sweep("every combination by default", clean, [2, 5], 3, [0.0, 2.0])
    add_sweep("single numbers", clean, 4, 3, 2.0)
    add_sweep("paired", clean, [2, 3, 6], [1, 2, 3], 2.0, grid=False)
    add_sweep("every combination, gaps left out, warm-up as missing", gappy, [1, 3], [2, 4], 1.0,
              skipna=True, warmup="nan")

    ops = [("push", [1.0, NAN, 5.0]), ("push", [2.0, 3.0, NAN]), ("amend", [NAN, 3.5, NAN]),
           ("push", [4.0, 4.0, 6.0]), ("amend", [3.0, NAN, 6.5]), ("push", [NAN, 5.0, 7.0]),
           ("amend", [5.0, 5.5, NAN]), ("push", [6.0, NAN, 8.0]), ("push", [7.5, 7.0, 7.0]),
           ("feed", [[8.0, NAN, 9.0], [NAN, NAN, 8.0], [9.0, 10.0, NAN]]),
           ("push", [10.0, 9.0, 11.0]), ("amend", [9.5, NAN, 10.5]), ("push", [11.0, 10.0, 12.0])]
    out.append({"name": "stream with gaps left out", "call": "stream", "symbols": 3,
                "period": 2, "rs_period": 2, "multiplier": 1.5,
                "ops": [[op, [series(v) for v in values] if op == "feed" else series(values)]
                        for op, values in ops],
                "expect": stream(3, 2, 2, 1.5, ops)})

    for name, m in (("NaN multiplier", NAN), ("multiplier beyond the float range", 1e39)):
        out.append({"name": name, "call": "refused", "values": series(clean), "period": 3,
                    "rs_period": 3, "multiplier": "nan" if math.isnan(m) else m,
                    "argument": "multiplier"})
    return out


def main():
    json.dump({"about": "written by tests/faces/make_faces.py; see there", "cases": cases()},
              sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
