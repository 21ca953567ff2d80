"""quendral.average_by on pandas frames: each symbol bit for bit the call on
its own series in time order, whatever the rows' order, given back in the
frame's order."""
from typing import Any, Dict

import numpy as np
import pandas as pd
import pytest

import quendral
from conftest import assert_bits, missing_ok
from quendral._segments import run_segments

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


def kept_alone(x, valid, period, warm=False):
    """A segment's reference: the average of its valid values alone (a
    NaN among them a value), NaN at the others; with `warm`, NaN at the
    first period + 1 valid ones."""
    expected = np.full(len(x), np.nan, np.float32)
    kept = np.flatnonzero(valid)
    expected[kept] = quendral.average(np.asarray(x)[kept].astype(np.float32), period, 9, 2.0)
    if warm:
        expected[kept[:period + 1]] = np.nan
    return expected


# Segments' lengths, end to end: empty ones, and the lengths about the
# warm-up's end (period 5).
LENGTHS = [0, 1, 5, 6, 0, 7, 40, 2]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("missing", [False, True])
@pytest.mark.parametrize("warm", [False, True])
@missing_ok
def test_run_segments_is_each_segment_alone(dtype, missing, warm):
    rng = np.random.default_rng(len(LENGTHS) + missing)
    offsets = 3 + np.r_[0, np.cumsum(LENGTHS)]  # values before the first and after the last
    values = (100 + rng.normal(0, 1, offsets[-1] + 4).cumsum()).astype(dtype)
    values[offsets[5] + 2] = np.nan  # a NaN the bitmap calls valid: a value, as Quendral takes it
    valid = rng.random(len(values)) > 0.3 if missing else np.ones(len(values), bool)
    valid[offsets[5] + 2] = True
    bitmap = np.packbits(valid, bitorder="little").tobytes() if missing else None
    got = run_segments(values, offsets, bitmap, 5, 9, 2.0, warm=warm)
    assert got.dtype == np.float32 and got.shape == values.shape
    assert np.isnan(got[:offsets[0]]).all() and np.isnan(got[offsets[-1]:]).all()
    for k, (start, end) in enumerate(zip(offsets[:-1], offsets[1:])):
        assert_bits(got[start:end], kept_alone(values[start:end], valid[start:end], 5, warm)
                    .view(np.uint32), "segment %d" % k)
    if dtype == np.float32:
        # Written over its own values: the same numbers.
        x = values.copy()
        assert run_segments(x, offsets, bitmap, 5, 9, 2.0, warm=warm, out=x) is x
        assert_bits(x, got.view(np.uint32), "in place")


@pytest.mark.parametrize("values, offsets, validity, error, words", [
    (np.ones(5), [0, 3, 2], None, ValueError, "offsets must rise"),
    (np.ones(5), [-1, 2], None, ValueError, "offsets must rise"),
    (np.ones(5), [0, 6], None, ValueError, "at most len"),
    (np.ones(5), [0.0, 5.0], None, ValueError, "offsets must be"),
    (np.ones((5, 1)), [0, 5], None, ValueError, "1-D"),
    (np.ones(9), [0, 9], b"\xff", ValueError, "fewer than"),
    (np.array(["a"]), [0, 1], None, TypeError, "real numbers"),
])
def test_run_segments_refuses_what_it_cannot_take(values, offsets, validity, error, words):
    with pytest.raises(error, match=words):
        run_segments(values, offsets, validity, 5, 9, 2.0)


def many_symbols(times, count=600, seed=3):
    """A shuffled long frame of `count` symbols of lengths about the
    warm-up's end (period 20) and longer, times(at, rng) of each row's
    place in its symbol's series, a few rows without a symbol and missing
    closes. The first rows' symbols share their objects, as read_csv gives
    them; later ones are equal strings in objects of their own."""
    rng = np.random.default_rng(seed)
    lengths = rng.choice([1, 2, 20, 21, 22, 60], count)
    names = ["S%04d" % k for k in range(count)]
    codes = np.repeat(np.arange(count), lengths)
    n = len(codes)
    at = np.concatenate([np.arange(k) for k in lengths])
    frame = pd.DataFrame({"symbol": np.array(names, dtype=object)[codes], "day": times(at, rng),
                          "close": 50 + rng.normal(0, 1, n).cumsum()})
    frame = frame.sample(frac=1, random_state=seed, ignore_index=True)
    symbol = frame["symbol"].to_numpy().copy()
    symbol[n // 2:] = ["".join(["S", name[1:]]) for name in symbol[n // 2:].tolist()]
    symbol[rng.integers(0, n, 5)] = None
    frame["symbol"] = symbol
    frame.loc[rng.integers(0, n, 40), "close"] = np.nan
    return frame


def float_days(at, rng):
    days = (at // 2).astype(np.float64)  # two rows a day: ties
    days[days == 0] = rng.choice([0.0, -0.0], int((days == 0).sum()))  # equal: ties
    days[rng.integers(0, len(at), 30)] = np.nan
    return days


TIMES = {
    "a day each": lambda at, rng: at + 3,
    "two rows a day": lambda at, rng: at // 2,
    "days far apart": lambda at, rng: at.astype(np.int64) * 10**12,
    "floats with -0.0 and NaN": float_days,
    "datetimes with NaT": lambda at, rng: pd.Series(
        pd.Timestamp("2025-01-02") + pd.to_timedelta(at // 2, "D")).mask(
        pd.Series(rng.random(len(at)) < 0.002)),
    "with a zone": lambda at, rng: pd.Timestamp("2025-01-02", tz="Europe/Paris")
    + pd.to_timedelta(at, "D"),
}


@pytest.mark.parametrize("times", list(TIMES), ids=list(TIMES))
@pytest.mark.parametrize("dtype", [np.float64, np.float32, "Float64"])
@missing_ok
def test_many_symbols_shuffled_each_its_own_series(times, dtype):
    df = many_symbols(TIMES[times])
    df["close"] = df["close"].astype(dtype)
    named = df["symbol"].notna().to_numpy()
    for skipna, warmup in ((False, "pass"), (True, "nan")):
        kw: Dict[str, Any] = dict(skipna=skipna, warmup=warmup)
        got = quendral.average_by(df, "symbol", "close", **PARAMS, time="day", **kw)[
            "close_average"].to_numpy()
        assert np.isnan(got[~named]).all()
        # each symbol's rows in time order (stably), one call each
        want = df.sort_values("day", kind="stable").groupby("symbol")["close"].transform(
            quendral.average, **PARAMS, **kw)
        assert_bits(got[named], want.loc[df.index[named]].to_numpy(np.float32).view(np.uint32),
                    "skipna=%s" % skipna)


@pytest.mark.parametrize("shuffled", [False, True])
def test_more_symbols_than_16_bits_in_order_or_shuffled(shuffled):
    # 70,000 symbols, more than the radix sort's keys hold, three days
    # each: each symbol's series is a column of the (days, symbols) closes.
    count = 70000
    rng = np.random.default_rng(70000)
    closes = 100 + rng.normal(0, 1, (3, count)).cumsum(axis=0)
    df = pd.DataFrame({"symbol": np.tile(rng.permutation(count), 3),
                       "day": np.repeat([1, 2, 3], count), "close": closes.ravel()})
    expected = quendral.average(closes, 1, 1, 2.0).ravel()
    if shuffled:
        df = df.sample(frac=1, random_state=1)
    got = quendral.average_by(df, "symbol", "close", 1, 1, 2.0, time="day")["close_average"]
    assert_bits(got.sort_index().to_numpy(), expected.view(np.uint32))
