#!/usr/bin/env python3
"""Writes the seed corpus of the fuzzer into fuzz/seeds/: the worked
examples, NaN and infinities, huge and subnormal values, every placement.
See fuzz_quendral.cpp for the layout."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def small(period):
    return period << 2          # selector mode 0: period % 40


def seed(placement, period, rs_period, multiplier, values, walk=False, shift=0, count_byte=0):
    head = bytes([placement | (4 if walk else 0) | (shift << 3)])
    head += struct.pack("<IIfB", period, rs_period, multiplier, count_byte)
    if walk:
        body = b"".join(struct.pack("<h", v) for v in values)
    else:
        body = b"".join(struct.pack("<f", v) for v in values)
    return head + body


INF, NAN = float("inf"), float("nan")
SEEDS = {
    "rise": seed(0, small(2), small(1), 0.0, [0, 0, 3, 6]),
    "steady-rise": seed(0, small(3), small(1), 0.0, [2, 4, 6, 8, 10]),
    "period-0": seed(0, small(0), small(1), 0.0, [5] * 6),
    "nan": seed(0, small(2), small(2), 1.0, [1, NAN, 3, 4, 5]),
    "infinities": seed(0, small(1), small(1), 1.0, [1, 2, INF, 3, -INF, 5, 6]),
    "huge": seed(0, small(1), small(1), 3.0, [0, 1e38, 3.4e38, 3.4e38, -3.4e38, 1]),
    "subnormal": seed(0, small(0), small(1), 2.0, [1e-45, 3e-45, 0.0, -0.0, 1e-40, 2e-39]),
    "in-place-walk": seed(1, small(5), small(9), 2.0, [(i * 7919) % 2001 - 1000 for i in range(200)], walk=True),
    "after-walk": seed(2, small(14), small(14), 1.5, [(i * 104729) % 4001 - 2000 for i in range(300)], walk=True, shift=5),
    "before-walk": seed(3, small(0), small(3), -0.5, [(i * 1299709) % 3001 - 1500 for i in range(100)], walk=True, shift=17),
    "long-walk": seed(0, 3 | (1 << 2), 2, 2.0, [(i * 15485863) % 1601 - 800 for i in range(3000)], walk=True),
    "no-count": seed(0, small(3), small(3), 1.0, [1, 2, 3], count_byte=0xFF),
}


def main():
    os.makedirs(os.path.join(HERE, "seeds"), exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "seeds", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
