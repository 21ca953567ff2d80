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
    overlap SHIFT PERIOD RSPERIOD MULT
                               the same with the output SHIFT values from
                               the input in one array (0: in place,
                               negative: before it); then the COUNT output
                               words as the array holds them after the call
A run belongs to the series above it. A NaN output is written as 7fc00000
and matches any NaN.
"""
import copy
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

class Average:
    """The running values of one call, and one step of the definition."""

    def __init__(self, period, rs_period, multiplier):
        self.period, self.multiplier = period, multiplier
        self.alpha = 2.0 / (float(period) + 1.0)
        self.rs_alpha = 2.0 / (float(rs_period) + 1.0)
        self.up_avg = self.down_avg = self.smoothed = 0.0

    def step(self, i, x, p):
        """Index i >= 1, x = input[i], p = input[i - 1]; returns v in double."""
        # The difference of two singles, taken in double and rounded once to
        # single, is the single-precision difference: 53 >= 2 * 24 + 2 bits.
        up_move = f32(x - p) if x > p else 0.0
        down_move = f32(p - x) if p > x else 0.0
        rs_alpha = self.rs_alpha
        self.up_avg = (self.up_avg * (1.0 - rs_alpha)) + (up_move * rs_alpha)
        self.down_avg = (self.down_avg * (1.0 - rs_alpha)) + (down_move * rs_alpha)
        if i > self.period:
            strength = divide(abs(self.up_avg - self.down_avg),
                              (self.down_avg + self.up_avg) + 0.00001)
            weight = ((strength * self.multiplier) + 1.0) * self.alpha
            v = ((x - self.smoothed) * weight) + self.smoothed
        else:
            v = x
        self.smoothed = v
        return v


def quendral(xs, period, rs_period, multiplier, shift=None):
    """xs are singles held as doubles; returns the outputs the same way.

    With a shift, the output lies `shift` values from the input in one array,
    and each step reads the input from that array as it stands: in place,
    step i compares input[i] with the value step i - 1 has just written."""
    n = len(xs)
    if shift is None:
        mem, src, dst = list(xs) + [0.0] * n, 0, n
    else:
        pad = abs(shift)
        mem, src, dst = [0.0] * pad + list(xs) + [0.0] * pad, pad, pad + shift
    a = Average(period, rs_period, multiplier)
    mem[dst] = mem[src]
    for i in range(1, n):
        mem[dst + i] = f32(a.step(i, mem[src + i], mem[src + i - 1]))
    return mem[dst:dst + n]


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


def next_single(x, ulps):
    """The single `ulps` places from the single x."""
    word = struct.unpack("<i", struct.pack("<f", x))[0]
    step = ulps if word >= 0 else -ulps
    return from_bits((word + step) & 0xFFFFFFFF)


def cancelling(rng, count, period, rs_period, multiplier):
    """A price series in which every few adaptive steps the input is chosen
    so that ((x - smoothed) * weight) + smoothed nearly cancels to 0.

    There the output is far smaller than the operands, so that the last bit
    of every double operation before it shows in the single stored: a
    regrouping, a fused multiply-add or a single-precision intermediate
    anywhere in the step, invisible at ordinary steps, changes these
    outputs."""
    a = Average(period, rs_period, multiplier)
    xs = [f32(100.0 * (1.0 + 0.02 * (rng.uniform() - 0.5)))]
    next_cancel = period + 2
    for i in range(1, count):
        p, s = xs[-1], a.smoothed
        x = f32(100.0 * (1.0 + 0.02 * (rng.uniform() - 0.5)))
        if i >= next_cancel and s != 0.0 and math.isfinite(s):
            def v_at(candidate):
                trial = copy.copy(a)
                return trial.step(i, candidate, p)
            # The root of v(x) by the secant method, from x = s - s / alpha;
            # then the single nearest it that leaves the least.
            x0 = s * (1.0 - 1.0 / a.alpha)
            x1 = x0 * 1.01 + 1.0
            f0, f1 = v_at(x0), v_at(x1)
            for _ in range(40):
                if f1 == f0 or not math.isfinite(f1):
                    break
                x0, x1, f0 = x1, x1 - f1 * (x1 - x0) / (f1 - f0), f1
                f1 = v_at(x1)
            candidates = [next_single(f32(x1), k) for k in range(-6, 7)] if math.isfinite(x1) else []
            scored = [(abs(v), c) for v, c in ((v_at(c), c) for c in candidates) if math.isfinite(v)]
            if scored:
                x = min(scored)[1]
            next_cancel = i + 2 + int(rng.uniform() * 3)
        a.step(i, x, p)
        xs.append(x)
    return xs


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
    s.extend(later_series())
    return s


def later_series():
    """Added after the first set, from a generator of their own, so that the
    series above keep their bits."""
    rng = SplitMix64(SEED + 1)
    s = []

    # Rounded twice, as the definition has it, index 2 is b48f8a0a; a fused
    # multiply-add anywhere in the step gives b48f8a09.
    s.append(("contraction", [from_bits(w) for w in (0x4237246E, 0x4261AB7C, 0x43B90F7F, 0x4236ECF4)],
              [(0, 9, from_bits(0x4031EEF9))]))

    # Equal values move nothing, infinite ones included: inf - inf is no rise.
    s.append(("equal-infinities", [INF, INF], [(0, 1, 1.0), (1, 1, 1.0)]))
    s.append(("equal-minus-infinities", [-INF, -INF], [(0, 1, 1.0)]))
    s.append(("all-infinite-40", [INF] * 40, [(0, 1, 1.0), (2, 3, 1.0)]))
    s.append(("all-minus-infinite-40", [-INF] * 40, [(0, 1, 1.0), (5, 3, 0.0)]))
    # An infinity between NaNs is compared with NaN only, and moves nothing.
    s.append(("infinity-between-nans", [1.0, NAN, INF, NAN, 3.0, 4.0, 5.0, 6.0, 4.0, 7.0],
              [(4, 2, 1.0), (3, 2, 1.0)]))
    # Index 0 never enters the average, even with period 0.
    s.append(("nan-first-period-0", [NAN, 1.0, 2.0, 3.0, 4.0, 5.0], [(0, 1, 1.0), (0, 9, 1.0)]))

    # rsPeriod 0: weight 2 on the moves, so the move averages change sign,
    # nearly cancel, and the guard 0.00001 decides the bits; the strength
    # leaves [0, 1] both ways (up to about 10 here, and below 0).
    s.append(("cancellation-0-1-16-2", [0.0, 1.0, 16.0, 2.0], [(0, 0, 1.0), (1, 0, 2.0)]))
    s.append(("rs-period-0-seesaw", [10.0, 12.0, 11.0, 13.0, 9.0, 14.0, 8.0, 15.0, 16.0, 15.0, 17.0, 12.0],
              [(3, 0, 1.0), (0, 0, 0.5)]))
    small = [float(int(rng.uniform() * 20)) for _ in range(96)]
    s.append(("cancellation-96", small, [(0, 0, 1.0), (2, 0, 1.0), (0, 0, flt(2.5)), (7, 0, -1.0)]))

    # Rounding at the top of the single range: with period 0 and multiplier 0
    # the weight is exactly 2, and index 3 is 2 * input[3] + 2 * input[1]
    # exactly: just below, at and just above the midpoint between FLT_MAX
    # and 2**128, which rounds to FLT_MAX, to infinity (ties to even) and to
    # infinity.
    half_max = from_bits(0x7EFFFFFF)
    for name, x1 in (("below", from_bits(0x727FFFFF)), ("at", 2.0**102), ("above", from_bits(0x72800001))):
        s.append(("top-of-range-" + name, [0.0, x1, 0.0, half_max], [(0, 1, 0.0)]))
        s.append(("top-of-range-minus-" + name, [0.0, -x1, 0.0, -half_max], [(0, 1, 0.0)]))

    # Steps that nearly cancel, where the last bit of every double operation
    # shows: the only vectors that tell a regrouping or a fused multiply-add
    # from the definition, which random walks almost never do.
    # Multipliers that are not powers of 2, so that strength * multiplier is
    # rounded before 1.0 is added.
    for period, rs_period, mult in ((0, 1, 0.7), (1, 2, 1.3), (14, 14, 2.0), (14, 14, 0.6),
                                    (5, 0, 1.0), (3, 9, -0.45), (20, 5, 0.0), (2, 1, 7.0),
                                    (7, 3, 0.35)):
        mult = flt(mult)
        xs = cancelling(rng, 160, period, rs_period, mult)
        s.append(("cancelling-%d-%d-%08x" % (period, rs_period, bits(mult)), xs,
                  [(period, rs_period, mult)]))

    # One array for input and output: in place, output after the input
    # closer than, at and beyond the read-ahead of 16 values, and before it.
    for count in (24, 300):
        xs = walk(rng, count, 50.0, 0.1)
        runs = []
        for shift in (0, 1, 4, 15, 16, 17, 63, count, -1, -2, -17, -count):
            for period, rs_period in ((0, 3), (2, 9), (10, 0)):
                runs.append(("overlap", shift, period, rs_period, 2.0))
        s.append(("overlap-walk-%d" % count, xs, runs))
    return s


def write(out):
    out.write("# Quendral test vectors, written by make_vectors.py (seed 0x%X).\n" % SEED)
    out.write("# Do not edit: regenerate with\n")
    out.write("#   python3 tests/vectors/make_vectors.py > tests/vectors/vectors.txt\n")
    for name, xs, runs in series_list():
        out.write("\nseries %s %d\n" % (name, len(xs)))
        write_words(out, xs)
        for run in runs:
            shift = None
            if run[0] == "overlap":
                _, shift, *run = run
            period, rs_period, mult = run
            mult = f32(mult)  # the multiplier is a single, like the inputs
            if shift is None:
                out.write("run %d %d %08x\n" % (period, rs_period, bits(mult)))
            else:
                out.write("overlap %d %d %d %08x\n" % (shift, period, rs_period, bits(mult)))
            write_words(out, quendral(xs, period, rs_period, mult, shift))


def write_words(out, values):
    for i in range(0, len(values), 8):
        out.write(" ".join("%08x" % bits(v) for v in values[i:i + 8]) + "\n")


if __name__ == "__main__":
    write(sys.stdout)
