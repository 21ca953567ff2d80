"""Shared by the package's tests: the committed vectors, and the library the
package loads (QUENDRAL_LIBRARY, as the test command sets it, or the one
inside an installed package)."""
from pathlib import Path
from typing import Any, List, Tuple

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
VECTORS = ROOT / "tests" / "vectors" / "vectors.txt"

# The start of the package's warning of missing values, an error in the
# tests (pyproject.toml): tests that pass missing values for another reason
# say so with missing_ok.
MISSING = "[0-9]+ of [0-9]+ values? (is|are) missing"
missing_ok = pytest.mark.filterwarnings("ignore:%s:RuntimeWarning" % MISSING)


def float32_bits(hex_words):
    return np.array([int(w, 16) for w in hex_words], dtype=np.uint32)


def read_vectors():
    """[(series name, input float32, kind, shift, period, rs_period,
    multiplier, expected bits uint32)]; kind is "run" or "overlap"."""
    tokens = iter(" ".join(l for l in VECTORS.read_text().splitlines()
                           if not l.startswith("#")).split())
    take = lambda n: [next(tokens) for _ in range(n)]
    runs: List[Tuple[Any, ...]] = []
    name: Any = None
    xs: Any = None
    for keyword in tokens:
        if keyword == "series":
            name, count = next(tokens), int(next(tokens))
            xs = float32_bits(take(count)).view(np.float32)
            continue
        shift = int(next(tokens)) if keyword == "overlap" else None
        period, rs_period = int(next(tokens)), int(next(tokens))
        multiplier = float(float32_bits([next(tokens)]).view(np.float32)[0])
        runs.append((name, xs, keyword, shift, period, rs_period, multiplier,
                     float32_bits(take(len(xs)))))
    return runs


def same_bits(got, expected_bits):
    """Index of the first value whose bits differ (any NaN equals any NaN),
    or None."""
    got = np.ascontiguousarray(got, dtype=np.float32).view(np.uint32)
    nan = lambda b: ((b & 0x7F800000) == 0x7F800000) & ((b & 0x7FFFFF) != 0)
    bad = np.flatnonzero((got != expected_bits) & ~(nan(got) & nan(expected_bits)))
    return None if len(bad) == 0 else int(bad[0])


def assert_bits(got, expected_bits, what=""):
    i = same_bits(got, expected_bits)
    if i is not None:
        g = np.ascontiguousarray(got, dtype=np.float32).view(np.uint32)
        pytest.fail("%s: %d values differ, first at %d: got %08x, expected %08x"
                    % (what, int(np.sum(g != expected_bits)), i, g[i], expected_bits[i]))


@pytest.fixture(scope="session")
def vectors():
    return read_vectors()
