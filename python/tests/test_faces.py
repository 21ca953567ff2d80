"""The calls the npm package answers alike (tests/faces/faces.json, whose
expected bits come from the reference, not from either package): the same
bits for skipna, the warm-up as missing, the sweep's defaults, an out that
is the input and a Stream that leaves missing values out, and the same
refusals."""
import json
import warnings

import numpy as np
import pytest

import quendral
from conftest import ROOT, assert_bits, float32_bits

CASES = json.loads((ROOT / "tests" / "faces" / "faces.json").read_text())["cases"]


def values(case):
    return np.array([np.nan if v is None else v for v in case["values"]], dtype=np.float32)


def bars(row):
    return [np.nan if v is None else v for v in row]


def options(case):
    o = dict(case["options"])
    if "grid" in o:
        o["grid"] = bool(o["grid"])
    return o


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_faces(case):
    call, p, r, m = case["call"], case["period"], case["rs_period"], case["multiplier"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the missing-value warning: its own tests
        if call == "average":
            got = quendral.average(values(case), p, r, m, **options(case))
            assert_bits(got, float32_bits(case["expect"]), case["name"])
        elif call == "average_in_place":
            x = values(case)
            got = quendral.average(x, p, r, m, out=x)
            assert got is x
            assert_bits(x, float32_bits(case["expect"]), case["name"])
        elif call == "sweep":
            got = quendral.sweep(values(case), p, r, m, **options(case))
            assert got.shape == (len(case["values"]), len(case["sets"]))
            for k, expect in enumerate(case["expect"]):
                assert_bits(got[:, k], float32_bits(expect), "%s, set %r" % (case["name"], case["sets"][k]))
        elif call == "stream":
            s = quendral.Stream(case["symbols"], p, r, m, skipna=True)
            for step, ((op, given), expect) in enumerate(zip(case["ops"], case["expect"])):
                if op == "feed":
                    history = np.array([bars(row) for row in given], dtype=np.float32).T
                    got = s.feed(history)
                    for k, e in enumerate(expect):
                        assert_bits(got[:, k], float32_bits(e), "step %d, symbol %d" % (step, k))
                else:
                    got = getattr(s, op)(bars(given))
                    assert_bits(got, float32_bits(expect), "step %d (%s)" % (step, op))
        else:
            m = float("nan") if m == "nan" else m
            with pytest.raises(ValueError, match=case["argument"]):
                quendral.average(values(case), p, r, m)
