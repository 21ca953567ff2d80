#!/usr/bin/env python3
"""Writes vectors.txt: inputs and expected output bits that every build of
Quendral must reproduce exactly.

The expected outputs come from the reference below, written afresh in Python
from the definition of the average, not from the library: Python floats are
IEEE doubles with every operation rounded on its own, and single-precision
steps are rounded explicitly. The inputs come from a fixed splitmix64
generator, so the file comes out the same every time.

    python3 tests/vectors/make_vectors.py > tests/vectors/vectors.txt

Format, whitespace-separated tokens, '#' starts a comment line:
    series NAME COUNT          then COUNT input words (hex bits of floats)
    run PERIOD RSPERIOD MULT   MULT as hex bits; then COUNT output words
A run belongs to the series above it. A NaN output is written as 7fc00000
and matches any NaN.
"""
import math
import struct
import sys

SEED = 0x51A7E5EED2026


# -- single precision -------------------------------------------------------

def f32(x):
    """Round a double to the nearest single (ties to even), as a double."""
    if math.isnan(x) or math.isinf(x):
        return x
    # Past the midpoint between FLT_MAX and 2**128 the result is infinite;
    # FLT_MAX has an odd significand, so the midpoint itself goes up.
    if abs(x) >= 2.0**128 - 2.0**103:
        return math.copysign(math.inf, x)
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    if math.isnan(x):
        return 0x7FC00000
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def divide(a, b):
    """IEEE division: Python raises where IEEE gives an infinity or NaN."""
    if b != 0.0:
        return a / b
    if a == 0.0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


# -- the average, step by step -----------------------------------------------

def quendral(xs, period, rs_period, multiplier):
    """xs are singles held as doubles; returns the outputs the same way."""
    alpha = 2.0 / (float(period) + 1.0)
    rs_alpha = 2.0 / (float(rs_period) + 1.0)
    up_avg = down_avg = smoothed = 0.0
    out = [xs[0]]
    for i in range(1, len(xs)):
        x, p = xs[i], xs[i - 1]
        # The difference of two singles, taken in double and rounded once to
        # single, is the single-precision difference: 53 >= 2 * 24 + 2 bits.
        up_move = f32(x - p) if x > p else 0.0
        down_move = f32(p - x) if p > x else 0.0
        up_avg = (up_avg * (1.0 - rs_alpha)) + (up_move * rs_alpha)
        down_avg = (down_avg * (1.0 - rs_alpha)) + (down_move * rs_alpha)
        if i > period:
            strength = divide(abs(up_avg - down_avg), (down_avg + up_avg) + 0.00001)
            weight = ((strength * multiplier) + 1.0) * alpha
            v = ((x - smoothed) * weight) + smoothed
        else:
            v = x
        smoothed = v
        out.append(f32(v))
    return out


# -- inputs ------------------------------------------------------------------

class SplitMix64:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self):
        """In [0, 1), 53 random bits."""
        return (self.next() >> 11) * 2.0**-53


def walk(rng, count, start, step, trend=0.0):
    """A multiplicative random walk in single precision, full mantissas."""
    x, out = start, []
    for _ in range(count):
        out.append(f32(x))
        x = out[-1] * (1.0 + trend + step * (rng.uniform() - 0.5))
    return out


def flt(x):
    return f32(x)


INF, NAN = math.inf, math.nan
MAX = from_bits(0x7F7FFFFF)


def series_list():
    rng = SplitMix64(SEED)
    s = []

    # The worked examples of the definition.
    s.append(("rise-0-0-3-6", [0.0, 0.0, 3.0, 6.0],
              [(2, 1, 0.0), (2, 7, 0.0), (2, 2, 1.0), (2, 1, 1.0), (3, 2, 1.0)]))
    s.append(("rise-2-to-10", [2.0, 4.0, 6.0, 8.0, 10.0],
              [(3, 1, 0.0), (0, 1, 0.0), (1, 1, 0.0), (4, 1, 0.0), (2, 3, 0.5)]))
    s.append(("constant-5", [5.0] * 6,
              [(0, 1, 0.0), (0, 3, 2.5), (1, 1, 0.0), (2, 5, 7.0), (1, 2, -3.0)]))
    s.append(("period-0-4-2-4-8", [4.0, 2.0, 4.0, 8.0], [(0, 1, 0.0), (0, 2, 1.0)]))
    s.append(("nan-at-1", [1.0, NAN, 3.0, 4.0, 5.0],
              [(2, 2, 1.0), (1, 2, 1.0), (0, 1, 0.0), (3, 2, 1.0)]))
    s.append(("nan-at-0", [NAN, 2.0, 3.0, 1.0, 5.0, 6.0], [(0, 2, 1.0), (1, 2, 1.0)]))
    s.append(("single", [7.25], [(0, 0, 1.0), (5, 5, 1.0)]))
    s.append(("constant-42.125", [42.125] * 40,
              [(1, 1, 0.0), (3, 9, 1.0), (14, 14, 2.0), (2, 30, 1e30)]))

    # Full-mantissa random walks, short and long.
    short = walk(rng, 64, 100.0, 0.04)
    runs = []
    for period in (0, 1, 2, 5, 14, 62, 63, 64, 2**31 - 1):
        for rs_period in (0, 1, 9, 2**31 - 1):
            runs.append((period, rs_period, 2.0))
    for mult in (0.0, 0.5, 1.0, -0.5, -1.0, 10.0, flt(0.1), INF, -INF, NAN):
        runs.append((5, 5, flt(mult)))
    s.append(("walk-64", short, runs))
    s.append(("walk-1000", walk(rng, 1000, 100.0, 0.03),
              [(10, 10, 2.0), (20, 7, 1.5), (3, 30, 0.8), (0, 0, 0.3), (1, 1, 4.0)]))
    s.append(("trend-up-500", walk(rng, 500, 10.0, 0.02, 0.004),
              [(9, 14, 1.0), (9, 14, 3.0), (30, 3, flt(0.65))]))
    s.append(("trend-down-500", walk(rng, 500, 1000.0, 0.02, -0.004),
              [(9, 14, 1.0), (4, 4, 2.0)]))
    s.append(("walk-8192", walk(rng, 8192, 2500.0, 0.01),
              [(14, 14, 2.0), (50, 9, 1.0), (200, 200, 5.0)]))

    # Near the top of the single range: moves overflow to infinity, and a
    # weight above 1 overshoots past FLT_MAX, which is stored as infinity
    # while the double carries on.
    huge = [flt(MAX * (0.2 + 0.8 * rng.uniform())) for _ in range(40)]
    s.append(("near-flt-max", huge, [(1, 1, 3.0), (0, 2, 1.0), (2, 5, 0.0), (3, 3, 8.0)]))
    seesaw = [flt(1e38), MAX, flt(1e38), MAX, -MAX, MAX, flt(2e38), flt(3e38), MAX, MAX]
    s.append(("overshoot", seesaw, [(1, 1, 3.0), (1, 4, 6.0), (0, 1, 0.0), (8, 1, 1.0)]))

    # Subnormal inputs and moves: flush-to-zero would show here.
    tiny = walk(rng, 200, 3e-39, 0.5)
    tiny[50] = from_bits(0x00000001)
    tiny[51] = from_bits(0x80000001)
    s.append(("subnormal", tiny, [(0, 1, 2.0), (2, 3, 1.0), (10, 5, 100.0)]))

    s.append(("signed-zero", [0.0, -0.0, 0.0, -0.0, 1.0, -0.0, 0.0, -1.0, -0.0],
              [(0, 1, 1.0), (1, 2, 2.0), (2, 1, 0.0)]))
    s.append(("infinities", [1.0, 2.0, INF, 3.0, 4.0, -INF, 5.0, 6.0],
              [(0, 1, 1.0), (1, 1, 0.0), (3, 2, 1.0), (7, 3, 1.0)]))
    s.append(("nan-late", [1.0, 2.0, 3.0, 4.0, NAN, 5.0, 6.0, 7.0],
              [(2, 2, 1.0), (4, 2, 1.0), (5, 2, 1.0), (6, 2, 1.0)]))

    # Mixed scales: moves across many binades, rounding in every step.
    mixed = [flt((10.0 ** (rng.uniform() * 12 - 6)) * (1 if rng.uniform() < 0.8 else -1))
             for _ in range(300)]
    s.append(("mixed-scale", mixed, [(0, 1, 1.0), (4, 8, 2.0), (20, 2, flt(0.37))]))
    return s


def write(out):
    out.write("# Quendral test vectors, written by make_vectors.py (seed 0x%X).\n" % SEED)
    out.write("# Do not edit: regenerate with\n")
    out.write("#   python3 tests/vectors/make_vectors.py > tests/vectors/vectors.txt\n")
    for name, xs, runs in series_list():
        out.write("\nseries %s %d\n" % (name, len(xs)))
        write_words(out, xs)
        for period, rs_period, mult in runs:
            mult = f32(mult)  # the multiplier is a single, like the inputs
            out.write("run %d %d %08x\n" % (period, rs_period, bits(mult)))
            write_words(out, quendral(xs, period, rs_period, mult))


def write_words(out, values):
    for i in range(0, len(values), 8):
        out.write(" ".join("%08x" % bits(v) for v in values[i:i + 8]) + "\n")


if __name__ == "__main__":
    write(sys.stdout)
