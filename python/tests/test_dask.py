"""quendral.dask.average_by on a LocalCluster of worker processes on this
machine, loopback only: gathered, it is the pandas groupby result bit for
bit."""
import os
import re
from typing import Set
import subprocess
import sys

import dask.dataframe as dd
import distributed
import numpy as np
import pandas as pd
import pytest

import quendral
import quendral.dask
from conftest import ROOT


def market(symbols=40, days=250, seed=7):
    rng = np.random.default_rng(seed)
    frames = []
    for k in range(symbols):
        n = days - (k % 9) * 11  # symbols of different lengths
        frames.append(pd.DataFrame({
            "symbol": "S%03d" % k,
            "close": 20 + k + rng.normal(0, 0.5, n).cumsum(),
        }, index=pd.bdate_range("2024-01-01", periods=n, name="date")))
    # Rows by date, symbols interleaved, as a market's history comes.
    return pd.concat(frames).sort_index(kind="stable")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def expected(pdf, name="close_average"):
    got = pdf.copy()
    got[name] = pdf.groupby("symbol")["close"].transform(quendral.average, period=20,
                                                         rs_period=9, multiplier=2.0)
    return got


def gathered(ddf):
    return ddf.compute().reset_index().sort_values(["symbol", "date"]).reset_index(drop=True)


def test_average_by_equals_pandas_groupby_bit_for_bit(client):
    pdf = market()
    ddf = dd.from_pandas(pdf, npartitions=7)  # symbols spread over every partition
    result = quendral.dask.average_by(ddf, "symbol", "close", 20, 9, 2.0)
    assert result["close_average"].dtype == np.float32
    got, want = gathered(result), gathered(dd.from_pandas(expected(pdf), npartitions=1))
    assert len(got) == len(pdf)
    assert np.array_equal(got["close_average"].to_numpy().view(np.uint32),
                          want["close_average"].to_numpy(np.float32).view(np.uint32))
    # each symbol in one partition, in time order
    seen: Set[str] = set()
    for part in client.compute(result.to_delayed(), sync=True):
        symbols = set(part["symbol"])
        assert not symbols & seen
        seen |= symbols
        for _, rows in part.groupby("symbol"):
            assert rows.index.is_monotonic_increasing


def test_each_partition_comes_sorted_by_symbol_and_time():
    pdf = pd.DataFrame({"symbol": ["B", "A", "B", "A"], "day": [2, 2, 1, 1],
                        "close": [5.0, 2.0, 4.0, 1.0]})
    got = quendral.dask.average_by(dd.from_pandas(pdf, npartitions=1), "symbol", "close", 2, 1,
                                   0.0, time="day").compute()
    assert list(zip(got["symbol"], got["day"])) == [("B", 1), ("B", 2), ("A", 1), ("A", 2)]
    assert got["close_average"].tolist() == [4, 5, 1, 2]


def test_time_column_and_name(client):
    pdf = market(symbols=6).reset_index()
    shuffled = pdf.sample(frac=1, random_state=1).reset_index(drop=True)  # out of time order
    ddf = dd.from_pandas(shuffled, npartitions=3)
    result = quendral.dask.average_by(ddf, "symbol", "close", 20, 9, 2.0, name="avg", time="date")
    got = result.compute().sort_values(["symbol", "date"]).reset_index(drop=True)
    want = expected(pdf.set_index("date"), "avg").reset_index().sort_values(["symbol", "date"])
    assert np.array_equal(got["avg"].to_numpy().view(np.uint32),
                          want["avg"].to_numpy(np.float32).view(np.uint32))


@pytest.mark.parametrize("arguments, error, words", [
    (("symbol", "open", 20, 9, 2.0), ValueError, "column 'open'"),
    (("ticker", "close", 20, 9, 2.0), ValueError, "by 'ticker'"),
    (("symbol", "close", -1, 9, 2.0), ValueError, "period"),
    (("symbol", "close", 20, 9.5, 2.0), TypeError, "rs_period"),
    (("symbol", "close", 20, 9, float("nan")), ValueError, "multiplier must be a number, not NaN"),
    (("symbol", "close", 20, 9, 2.0, dict(warmup="all")), ValueError, "warmup"),
    (("symbol", "close", 20, 9, 2.0, dict(skipna="no")), TypeError, "skipna"),
    (("symbol", "symbol", 20, 9, 2.0), TypeError, "real numbers"),
    (("symbol", "close", 20, 9, 2.0, dict(index=False)), TypeError, "time=COLUMN"),
])
def test_bad_arguments_are_refused_before_any_work(arguments, error, words, monkeypatch):
    keywords = dict(arguments[-1]) if isinstance(arguments[-1], dict) else {}
    positional = arguments[:-1] if keywords else arguments
    frame = market(symbols=2)
    if not keywords.pop("index", True):
        frame = frame.reset_index()  # the dates a column, the index row numbers
    ddf = dd.from_pandas(frame, npartitions=2)
    # Refused on the client, before anything is computed.
    monkeypatch.setattr(quendral.dask, "_partition", None)
    monkeypatch.setattr(quendral.dask, "_warn", None)
    with pytest.raises(error, match=re.escape(words)):
        quendral.dask.average_by(ddf, *positional, **keywords)


def test_quendral_dask_without_its_own_import():
    # In a fresh interpreter: here the module is imported already.
    code = ("import sys, quendral\n"
            "assert 'dask' not in sys.modules and 'quendral.dask' not in sys.modules\n"
            "import dask.dataframe as dd, pandas as pd\n"
            "ddf = dd.from_pandas(pd.DataFrame({'symbol': ['a'] * 4, 'day': [1, 2, 3, 4],"
            " 'close': [0., 0., 3., 6.]}), npartitions=1)\n"
            "got = quendral.dask.average_by(ddf, 'symbol', 'close', 2, 1, 0.0, time='day')"
            ".compute()\n"
            "assert got['close_average'].tolist() == [0, 0, 3, 5], got\n"
            "assert 'dask' in dir(quendral)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(ROOT / "python")))
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("skipna, warmup", [(False, "pass"), (True, "nan")])
@pytest.mark.filterwarnings("ignore:[0-9]+ of [0-9]+ values? (is|are) missing:RuntimeWarning")
def test_many_symbols_a_partition_with_gaps_are_pandas_average_by(skipna, warmup):
    # Symbols of lengths about the warm-up's end shuffled over the
    # partitions, missing closes: each partition's symbols in one call give
    # pandas' average_by bit for bit. (No ties in time: the shuffle does not
    # keep the rows' order.)
    rng = np.random.default_rng(11)
    lengths = rng.choice([1, 20, 21, 22, 50], 400)
    pdf = pd.DataFrame({"symbol": np.repeat(["S%03d" % k for k in range(400)], lengths),
                        "day": np.concatenate([np.arange(k) for k in lengths]),
                        "close": 50 + rng.normal(0, 1, lengths.sum()).cumsum()})
    pdf.loc[rng.integers(0, len(pdf), 60), "close"] = np.nan
    pdf = pdf.sample(frac=1, random_state=2, ignore_index=True)
    want = quendral.average_by(pdf, "symbol", "close", 20, 9, 2.0, time="day", skipna=skipna,
                               warmup=warmup)["close_average"]
    got = quendral.dask.average_by(dd.from_pandas(pdf, npartitions=4), "symbol", "close", 20, 9,
                                   2.0, time="day", skipna=skipna, warmup=warmup).compute()
    assert np.array_equal(got["close_average"].sort_index().to_numpy().view(np.uint32),
                          want.to_numpy().view(np.uint32))
