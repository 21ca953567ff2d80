#!/usr/bin/env python3
"""Writes closes.txt: a synthetic daily close series for the example host;
with --csv, closes.csv: the same closes with a date each, business days from
2025-01-02, for the Python command line.

Not market data. A seeded random walk with a drift that changes every few
weeks, so that the series has quiet stretches and one-sided runs, which is
where the strength-weighted average parts from a plain one. Rounded to cents
like a real quote. Run it again and the file comes out the same.
"""
import datetime
import random
import sys

SEED = 20261222
COUNT = 300


def closes():
    rng = random.Random(SEED)
    price, drift = 100.0, 0.0
    for day in range(COUNT):
        if day % 25 == 0:
            drift = rng.choice((-0.006, -0.002, 0.0, 0.0, 0.003, 0.007))
        price *= 1.0 + drift + rng.gauss(0.0, 0.011)
        yield round(price, 2)


def business_days(start):
    day = start
    while True:
        if day.weekday() < 5:
            yield day
        day += datetime.timedelta(days=1)


def main():
    out = sys.stdout
    if sys.argv[1:] == ["--csv"]:
        out.write("date,close\n")
        for day, c in zip(business_days(datetime.date(2025, 1, 2)), closes()):
            out.write("%s,%.2f\n" % (day.isoformat(), c))
        return
    out.write("# synthetic closes, not market data: make_closes.py, seed %d\n" % SEED)
    out.write("# one close a line, oldest first\n")
    for c in closes():
        out.write("%.2f\n" % c)


if __name__ == "__main__":
    main()
