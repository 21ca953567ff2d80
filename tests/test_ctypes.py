#!/usr/bin/env python3
"""Python as the host: load the library with ctypes by file name, call it as
the README shows, and reproduce every run of the committed vectors.

    test_ctypes.py LIBRARY-FILE VECTORS-FILE
"""
import array
import ctypes
import struct
import sys


def load(path):
    lib = ctypes.CDLL(path)
    fn = lib.Quendral
    floats = ctypes.POINTER(ctypes.c_float)
    fn.argtypes = [floats, ctypes.c_int, ctypes.c_int, ctypes.c_float, ctypes.c_int, floats]
    fn.restype = ctypes.c_int
    return fn


def call(fn, values, period, rs_period, multiplier, count=None):
    xs = array.array("f", values)
    out = array.array("f", [-1.0] * len(xs))
    floats = ctypes.POINTER(ctypes.c_float)
    n = fn(ctypes.cast(xs.buffer_info()[0], floats), period, rs_period, multiplier,
           len(xs) if count is None else count, ctypes.cast(out.buffer_info()[0], floats))
    return n, out


def call_overlapping(fn, values, shift, period, rs_period, multiplier):
    """Input and output in one array, the output `shift` values on."""
    pad = abs(shift)
    mem = array.array("f", [0.0] * pad + list(values) + [0.0] * pad)
    base, size = mem.buffer_info()[0], mem.itemsize
    floats = ctypes.POINTER(ctypes.c_float)
    fn(ctypes.cast(base + pad * size, floats), period, rs_period, multiplier, len(values),
       ctypes.cast(base + (pad + shift) * size, floats))
    return mem[pad + shift:pad + shift + len(values)]


def words(tokens, count):
    return [next(tokens) for _ in range(count)]


def main():
    fn = load(sys.argv[1])
    failures = 0

    n, out = call(fn, [2, 4, 6, 8, 10], 3, 1, 0.0)
    if n != 5 or list(out) != [2, 4, 6, 8, 9]:
        print("FAIL worked example: %d, %s" % (n, list(out)))
        failures += 1
    n, out = call(fn, [1, 2, 3], -1, 3, 1.0)
    if n != 0 or list(out) != [-1.0] * 3:
        print("FAIL negative period: %d, %s" % (n, list(out)))
        failures += 1

    # A null array (None from Python) is refused with 0, not a crash.
    out = array.array("f", [-1.0] * 4)
    floats = ctypes.POINTER(ctypes.c_float)
    n = fn(None, 2, 2, 1.0, 4, ctypes.cast(out.buffer_info()[0], floats))
    m = fn(ctypes.cast(out.buffer_info()[0], floats), 2, 2, 1.0, 4, None)
    if n != 0 or m != 0 or list(out) != [-1.0] * 4:
        print("FAIL null arrays: %d, %d, %s" % (n, m, list(out)))
        failures += 1

    text = "\n".join(l for l in open(sys.argv[2]) if not l.startswith("#"))
    tokens = iter(text.split())
    runs = 0
    xs = []
    for keyword in tokens:
        if keyword == "series":
            name, count = next(tokens), int(next(tokens))
            xs = [struct.unpack("<f", bytes.fromhex(w)[::-1])[0] for w in words(tokens, count)]
            continue
        shift = int(next(tokens)) if keyword == "overlap" else None
        period, rs_period = int(next(tokens)), int(next(tokens))
        multiplier = struct.unpack("<f", bytes.fromhex(next(tokens))[::-1])[0]
        expected = [int(w, 16) for w in words(tokens, len(xs))]
        if shift is None:
            _, out = call(fn, xs, period, rs_period, multiplier)
        else:
            out = call_overlapping(fn, xs, shift, period, rs_period, multiplier)
        got = [struct.unpack("<I", struct.pack("<f", v))[0] for v in out]
        nan = lambda b: (b & 0x7F800000) == 0x7F800000 and (b & 0x7FFFFF) != 0
        bad = [i for i, (g, e) in enumerate(zip(got, expected)) if g != e and not (nan(g) and nan(e))]
        runs += 1
        if bad:
            i = bad[0]
            print("FAIL %s %s %d %d %r: %d values differ, first at %d: got %08x, expected %08x"
                  % (name, keyword if shift is None else "overlap %d" % shift, period, rs_period,
                     multiplier, len(bad), i, got[i], expected[i]))
            failures += 1
    print("ctypes host: %d vector runs; %d passed, %d failed" % (runs, runs + 3 - failures, failures))
    return 1 if failures or runs == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
