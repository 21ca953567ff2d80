"""quendral.sweep: every column bit for bit quendral.average with its set,
the sets' order and labels, threads, and bad arguments refused."""
import itertools
import warnings
from typing import Any, Dict
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quendral
from conftest import ROOT, assert_bits

RNG = np.random.default_rng(20261223)
WALK = (100 + RNG.normal(0, 1, 2500).cumsum()).astype(np.float32)


def test_each_committed_series_swept_over_all_its_sets(vectors):
    by_series: Dict[str, Any] = {}
    for name, xs, kind, shift, period, rs_period, multiplier, expected in vectors:
        # (a NaN multiplier is refused: see test_average)
        if kind == "run" and multiplier == multiplier:
            by_series.setdefault(name, (xs, []))[1].append((period, rs_period, multiplier, expected))
    assert len(by_series) > 5
    for name, (xs, runs) in by_series.items():
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = quendral.sweep(xs, [r[0] for r in runs], [r[1] for r in runs],
                                 [r[2] for r in runs], grid=False)
        assert len(caught) == int(np.isnan(xs).any()), name
        assert got.shape == (len(xs), len(runs)) and got.dtype == np.float32
        for k, (period, rs_period, multiplier, expected) in enumerate(runs):
            assert_bits(got[:, k], expected, "%s %d %d %r" % (name, period, rs_period, multiplier))


def test_grid_order_labels_and_index():
    periods, rs_periods, multipliers = [0, 5, 14, 2**31 - 1], [1, 9], [0.0, 2.5]
    series = pd.Series(WALK, index=pd.date_range("2026-01-01", periods=len(WALK)), name="close")
    got = quendral.sweep(series, periods, rs_periods, multipliers)
    sets = list(itertools.product(periods, rs_periods, multipliers))
    assert isinstance(got, pd.DataFrame) and got.index.equals(series.index)
    assert list(got.columns) == sets
    assert list(got.columns.names) == ["period", "rs_period", "multiplier"]
    for p, r, m in sets:
        assert_bits(got[(p, r, m)].to_numpy(), quendral.average(WALK, p, r, m).view(np.uint32),
                    "set %d %d %r" % (p, r, m))


@pytest.mark.parametrize("period, rs_period, multiplier, sets", [
    (14, 9, 2.0, [(14, 9, 2.0)]),
    ([10, 20], 9, 2.0, [(10, 9, 2.0), (20, 9, 2.0)]),
    ([10, 20], [3, 4], [1.0, 2.0], [(10, 3, 1.0), (20, 4, 2.0)]),
    (range(3), 5, np.array([0.5, 1.0, 1.5]), [(0, 5, 0.5), (1, 5, 1.0), (2, 5, 1.5)]),
])
def test_zipped_sets_with_single_numbers_repeated(period, rs_period, multiplier, sets):
    got = quendral.sweep(WALK, period, rs_period, multiplier, grid=False)
    assert got.shape == (len(WALK), len(sets))
    for k, s in enumerate(sets):
        assert_bits(got[:, k], quendral.average(WALK, *s).view(np.uint32), "set %r" % (s,))


def test_any_number_of_workers_gives_the_same_bits():
    # 300 sets, rs_periods shared and not, so the threads' runs of sets
    # start and end inside groups of lanes.
    period, rs_period, multiplier = list(range(2, 27)), [3, 9, 14, 30], [0.5, 1.0, 3.0]
    one = quendral.sweep(WALK, period, rs_period, multiplier, workers=1)
    for workers in (2, 3, 8):
        many = quendral.sweep(WALK, period, rs_period, multiplier, workers=workers)
        assert np.array_equal(one.view(np.uint32), many.view(np.uint32)), workers


def test_kinds_in_and_empty_series():
    for values in (WALK.astype(np.float64), WALK.tolist(), np.repeat(WALK, 2)[::2]):
        got = quendral.sweep(values, [5, 9], 9, 2.0)
        assert isinstance(got, np.ndarray)
        assert_bits(got[:, 1], quendral.average(WALK, 9, 9, 2.0).view(np.uint32))
    assert quendral.sweep(np.array([], np.float32), [5, 9], 9, 2.0).shape == (0, 2)
    assert quendral.sweep([0, 0, 3, 6], [2, 2], 1, 0.0).T.tolist() == [[0, 0, 3, 5]] * 2


@pytest.mark.parametrize("series", [
    pd.Series([0., 0., 3., 6.]),                       # float64: converted, not read as floats
    pd.Series([0, 0, 3, 6]),                           # int64
    pd.Series([0., 0., 3., 6.], dtype="Float64"),      # nullable
    pd.Series(np.array([0., 0., 3., 6.], ">f8")),      # the other byte order
])
def test_every_kind_of_series_is_converted_to_float32(series):
    got = quendral.sweep(series, 2, 1, 0.0)
    assert got.iloc[:, 0].tolist() == [0, 0, 3, 5]
    assert got.iloc[:, 0].dtype == np.float32


@pytest.mark.parametrize("kwargs, error, words", [
    (dict(period=-1), ValueError, "period"),
    (dict(period=[5, -1]), ValueError, "period[1]"),
    (dict(period=14.5), TypeError, "period"),
    (dict(period="14"), TypeError, "period"),
    (dict(period=[True]), TypeError, "period[0]"),
    (dict(rs_period=2**31), ValueError, "rs_period"),
    (dict(rs_period=[]), ValueError, "rs_period is empty"),
    (dict(multiplier=[1.0, "2"]), TypeError, "multiplier[1]"),
    (dict(multiplier=1e39), ValueError, "multiplier"),
    (dict(multiplier=[1.0, float("nan")]), ValueError, "multiplier[1] must be a number, not NaN"),
    (dict(warmup="NaN"), ValueError, "warmup must be 'pass' or 'nan', got 'NaN'"),
    (dict(warmup=None), TypeError, "warmup"),
    (dict(period=[1, 2], rs_period=[1, 2, 3], grid=False), ValueError, "lengths 2, 3 and 1"),
    (dict(values=np.ones((3, 4))), ValueError, "1-D"),
    (dict(values=pd.DataFrame({"a": [1.0]})), TypeError, "one series"),
    (dict(values=np.array(["a", "b"])), TypeError, "values"),
    (dict(values=pd.Series(["a", "b"])), TypeError, "values"),
    (dict(workers=0), ValueError, "workers"),
])
def test_bad_arguments_are_refused_by_name(kwargs, error, words):
    args: Dict[str, Any] = dict(values=WALK[:10], period=[5, 6], rs_period=9, multiplier=2.0)
    args.update(kwargs)
    with pytest.raises(error) as raised:
        quendral.sweep(args.pop("values"), args.pop("period"), args.pop("rs_period"),
                       args.pop("multiplier"), **args)
    assert words in str(raised.value)


def test_lanes_the_processor_cannot_run_are_an_error_not_another_path(monkeypatch):
    monkeypatch.setenv("QUENDRAL_SWEEP_LANES", "no-such-lanes")
    with pytest.raises(RuntimeError, match="QUENDRAL_SWEEP_LANES=no-such-lanes"):
        quendral.sweep(WALK, [5, 6], 9, 2.0)


def test_a_missing_sweep_library_names_the_path_and_leaves_average_working(tmp_path):
    missing = tmp_path / "libQuendralSweep.so"
    code = ("import quendral\n"
            "assert quendral.average([0, 0, 3, 6], 2, 1, 0.0).tolist() == [0, 0, 3, 5]\n"
            "quendral.sweep([1.0, 2.0], 2, 1, 0.0)\n")
    env = dict(os.environ, QUENDRAL_SWEEP_LIBRARY=str(missing), PYTHONPATH=str(ROOT / "python"))
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and str(missing) in run.stderr
    assert "QUENDRAL_SWEEP_LIBRARY" in run.stderr
