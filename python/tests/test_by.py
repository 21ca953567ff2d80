"""quendral.average_by on pandas frames: each symbol bit for bit the call on
its own series in time order, whatever the rows' order, given back in the
frame's order."""
from typing import Any, Dict

import numpy as np
import pandas as pd
import pytest

import quendral
from conftest import assert_bits

RNG = np.random.default_rng(20261224)
PARAMS: Dict[str, Any] = dict(period=20, rs_period=9, multiplier=2.0)


def market(lengths=(300, 17, 1, 120, 2)):
    rows = []
    for k, n in enumerate(lengths):
        closes = 50 + k + RNG.normal(0, 1, n).cumsum()
        rows += [("S%d" % k, day, close) for day, close in enumerate(closes)]
    return pd.DataFrame(rows, columns=["symbol", "day", "close"])


def per_symbol(df, time="day", column="close", **kw):
    """The reference: each symbol's rows sorted by time (stably), one call."""
    expected = pd.Series(np.nan, index=df.index, dtype=np.float32)
    for _, part in df.groupby("symbol", sort=False):
        part = part.sort_values(time, kind="stable")
        expected.loc[part.index] = quendral.average(part[column], **{**PARAMS, **kw}).to_numpy()
    return expected.to_numpy(np.float32)


@pytest.mark.parametrize("arrange", ["shuffled", "by time", "by symbol", "reversed"])
def test_each_symbol_is_its_own_call_in_any_row_order(arrange):
    df = market()
    df = {"shuffled": df.sample(frac=1, random_state=5),
          "by time": df.sort_values("day", kind="stable"),
          "by symbol": df,
          "reversed": df.iloc[::-1]}[arrange]
    df.index = pd.RangeIndex(10, 10 + len(df)) if arrange != "by symbol" else df.index
    kept = df.copy()
    got = quendral.average_by(df, "symbol", "close", **PARAMS, time="day")
    assert got.index.equals(df.index) and list(got.columns) == ["symbol", "day", "close",
                                                                "close_average"]
    assert got["close_average"].dtype == np.float32
    assert_bits(got["close_average"].to_numpy(), per_symbol(df).view(np.uint32), arrange)
    pd.testing.assert_frame_equal(df, kept)  # the caller's frame is left as it was


def test_times_in_the_index_equal_times_keep_their_order_and_missing_symbols_are_nan():
    df = market((40, 25))
    # times with a time zone: not a numpy kind, sorted by their rank
    df["day"] = pd.Timestamp("2025-01-02", tz="America/New_York") + pd.to_timedelta(df["day"], "D")
    df = df.set_index("day")
    df.iloc[5, df.columns.get_loc("symbol")] = None
    df = df.sample(frac=1, random_state=2)  # rows of one day: their order is kept
    got = quendral.average_by(df, "symbol", "close", **PARAMS, name="avg")
    expected = per_symbol(df.dropna(subset=["symbol"]).reset_index(), time="day")
    kept = df["symbol"].notna().to_numpy()
    assert np.isnan(got["avg"].to_numpy()[~kept]).all()
    assert_bits(got["avg"].to_numpy()[kept], expected.view(np.uint32))


@pytest.mark.parametrize("times", [
    pd.to_datetime(["2025-01-02", None, "2025-01-03", "2025-01-06"]).tz_localize("UTC"),
    pd.to_datetime(["2025-01-02", None, "2025-01-03", "2025-01-06"]),
    [2.0, np.nan, 3.0, 6.0],
], ids=["with a zone", "datetime64", "numbers"])
def test_a_missing_time_sorts_after_every_other(times):
    frame = pd.DataFrame({"symbol": ["A"] * 4, "day": times, "close": [0.0, 9.0, 3.0, 6.0]})
    got = quendral.average_by(frame, "symbol", "close", 2, 1, 0.0, time="day")
    # the series 0, 3, 6, 9: the missing time's row last
    assert got["close_average"].tolist() == [0, 8, 3, 6]


def test_equals_groupby_transform_and_skipna_within_each_symbol():
    df = market().sample(frac=1, random_state=9).sort_values("day", kind="stable")
    assert_bits(quendral.average_by(df, "symbol", "close", **PARAMS, time="day")
                ["close_average"].to_numpy(),
                df.groupby("symbol")["close"].transform(quendral.average, **PARAMS)
                .to_numpy(np.float32).view(np.uint32))
    df.loc[df.index[[3, 50, 51]], "close"] = np.nan
    got = quendral.average_by(df, "symbol", "close", **PARAMS, time="day", skipna=True)
    want = df.groupby("symbol")["close"].transform(quendral.average, **PARAMS, skipna=True)
    assert_bits(got["close_average"].to_numpy(), want.to_numpy(np.float32).view(np.uint32))


@pytest.mark.parametrize("arguments, error, words", [
    (("symbol", "open", 20, 9, 2.0), ValueError, "column 'open'"),
    (("ticker", "close", 20, 9, 2.0), ValueError, "by 'ticker'"),
    (("symbol", "close", -1, 9, 2.0), ValueError, "period"),
    (("symbol", "close", 20, 9.5, 2.0), TypeError, "rs_period"),
    (("symbol", "symbol", 20, 9, 2.0), TypeError, "real numbers"),
    (("symbol", "close", 20, 9, float("nan")), ValueError, "multiplier must be a number, not NaN"),
    (("symbol", "close", 20, 9, 2.0, dict(warmup="first")), ValueError, "warmup"),
    (("symbol", "close", 20, 9, 2.0, dict(skipna=1)), TypeError, "skipna"),
    (("symbol", "close", 20, 9, 2.0, dict(time=None)), TypeError, "time=COLUMN"),
])
def test_bad_arguments_are_refused_by_name(arguments, error, words):
    keywords: Dict[str, Any] = dict(time="day")
    if isinstance(arguments[-1], dict):
        arguments, keywords = arguments[:-1], {**keywords, **arguments[-1]}
    with pytest.raises(error, match=words):
        quendral.average_by(market(), *arguments, **keywords)


def test_an_empty_frame_gives_an_empty_column():
    empty = market((1,)).iloc[:0]
    got = quendral.average_by(empty, "symbol", "close", **PARAMS, time="day")
    assert len(got) == 0 and got["close_average"].dtype == np.float32
