"""Missing values in every call of the package: the one warning a call
gives when its input holds some and skipna was not asked for (its counts
those of the result it returns), none with skipna; the warm-up shown as
missing; and the data shapes that once gave wrong numbers without a word."""
import re
import warnings
from typing import Any, Callable, List, Tuple

import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

import quendral
import quendral.dask
from conftest import assert_bits

NaN = np.nan
RNG = np.random.default_rng(20270301)
DAYS = pd.bdate_range("2025-01-02", periods=40, name="date")


def wide():
    """Three symbols by day, as a wide CSV reads: 'AAA' with two empty
    cells, 'CCC' listed 15 days late."""
    closes = 100 + RNG.normal(0, 1, (40, 3)).cumsum(axis=0)
    frame = pd.DataFrame(closes, index=DAYS, columns=["AAA", "BBB", "CCC"])
    frame.iloc[[7, 30], 0] = NaN
    frame.iloc[:15, 2] = NaN
    return frame


def long(frame):
    """The same as rows of date, symbol, close, shuffled, on row numbers
    (as pd.read_csv(..., parse_dates=["date"]) gives them)."""
    rows = frame.stack(dropna=False).rename("close").reset_index()
    rows.columns = ["date", "symbol", "close"]
    return rows.sample(frac=1, random_state=4).reset_index(drop=True)


WIDE = wide()
LONG = long(WIDE)
WALK = (100 + RNG.normal(0, 1, 40).cumsum()).astype(np.float32)


def with_nan(rows, x=WALK):
    x = x.copy()
    x[rows] = NaN
    return x


def in_place(x, **kw):
    x = x.copy(order="A")
    return quendral.average(x, 14, 9, 2.0, out=x, **kw)


def stream_calls(op, **kw):
    """A Stream of 'AAA', 'BBB', 'CCC' with ten bars, then op."""
    stream = quendral.Stream(["AAA", "BBB", "CCC"], 3, 2, 2.0, **kw)
    stream.feed(np.asarray(WIDE.iloc[20:30].fillna(100), np.float32))
    return np.asarray(op(stream))


def dask_of(frame, period=14, **kw):
    ddf = dd.from_pandas(frame, npartitions=3)
    got = quendral.dask.average_by(ddf, "symbol", "close", period, 9, 2.0, time="date",
                                   **kw).compute()
    return got.loc[frame.index, "close_average"].to_numpy()


AAA = (LONG["symbol"] == "AAA").to_numpy()
# (what, the call with skipna given, values missing, values, where,
#  the averages the warning counts, of the call's result)
Counted = Callable[[np.ndarray], np.ndarray]
WARNINGS: List[Tuple[str, Callable[..., Any], int, int, str, Counted]] = [
    ("a wide frame with gaps", lambda **kw: quendral.average(WIDE, 14, 9, 2.0, **kw),
     17, 120, "'AAA' and 'CCC'", np.ravel),
    ("one at a warm-up index only", lambda **kw: quendral.average(with_nan([3]), 14, 9, 2.0, **kw),
     1, 40, "values", np.ravel),
    ("at index 0, period 0", lambda **kw: quendral.average(with_nan([0]), 0, 9, 2.0, **kw),
     1, 40, "values", np.ravel),
    ("at the period", lambda **kw: quendral.average(with_nan([14]), 14, 9, 2.0, **kw),
     1, 40, "values", np.ravel),
    ("a long warm-up", lambda **kw: quendral.average(with_nan([35]), 38, 9, 2.0, **kw),
     1, 40, "values", np.ravel),
    ("with out=", lambda **kw: quendral.average(with_nan([20]), 14, 9, 2.0,
                                                out=np.empty(40, np.float32), **kw),
     1, 40, "values", np.ravel),
    ("in place, counted before it is written over", lambda **kw: in_place(with_nan([5, 20]), **kw),
     2, 40, "values", np.ravel),
    ("a Series with a name", lambda **kw: quendral.average(WIDE["AAA"], 14, 9, 2.0, **kw),
     2, 40, "'AAA'", np.ravel),
    ("a nullable Series", lambda **kw: quendral.average(
        pd.Series([1.0, pd.NA, 3.0, 4.0], dtype="Float64", name="x"), 1, 1, 0.0, **kw),
     1, 4, "'x'", np.ravel),
    ("a frame of mixed dtypes", lambda **kw: quendral.average(
        WIDE.astype({"AAA": np.float32}), 14, 9, 2.0, **kw), 17, 120, "'AAA' and 'CCC'", np.ravel),
    ("rows of a 2-D array", lambda **kw: quendral.average(
        np.stack([WALK, with_nan([9]), WALK, WALK, with_nan([1])]), 5, 9, 2.0, axis=1, **kw),
     2, 200, "series 1 and 4", np.ravel),
    ("a 2-D array in place", lambda **kw: in_place(np.asfortranarray(
        np.stack([WALK] * 5 + [with_nan([30])], axis=1)), **kw),
     1, 240, "series 5", np.ravel),
    ("sweep", lambda **kw: quendral.sweep(with_nan([20]), [5, 30], 9, 2.0, **kw),
     1, 40, "values", np.ravel),
    ("average_by on a long frame", lambda **kw: quendral.average_by(
        LONG, "symbol", "close", 14, 9, 2.0, time="date", **kw)["close_average"],
     17, 120, "'CCC' and 'AAA'", np.ravel),
    ("dask.average_by, of the averages of the symbols named", lambda **kw: dask_of(LONG, **kw),
     17, 120, "'CCC' and 'AAA'", lambda got: got[AAA | (LONG["symbol"] == "CCC").to_numpy()]),
    ("Stream.push", lambda **kw: stream_calls(lambda s: s.push([1.0, NaN, 2.0]), **kw),
     1, 3, "'BBB'", np.ravel),
    ("Stream.amend", lambda **kw: stream_calls(lambda s: s.amend([NaN, NaN, 2.0]), **kw),
     2, 3, "'AAA' and 'BBB'", np.ravel),
    ("Stream.feed", lambda **kw: stream_calls(lambda s: s.feed(WIDE.iloc[:10]), **kw),
     11, 30, "'AAA' and 'CCC'", np.ravel),
    ("a Stream of a count", lambda **kw: np.asarray(
        quendral.Stream(4, 3, 2, 2.0, **kw).push([1.0, NaN, NaN, 4.0])), 2, 4, "symbols 1 and 2",
     np.ravel),
]
PATTERN = re.compile(r"(\d+) of (\d+) values? (?:is|are) missing \(NaN\) in (.*); (\d+) of (\d+) "
                     r"averages? (?:is|are) NaN: every average after a missing value past the "
                     r"warm-up is NaN\. (.*) to leave missing values out\.$")


@pytest.mark.parametrize("what, call, missing, values, where, counted", WARNINGS,
                         ids=[w[0] for w in WARNINGS])
def test_one_warning_a_call_counted_on_its_result_and_none_with_skipna(what, call, missing, values,
                                                                       where, counted):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = counted(np.asarray(call(), np.float32))
    assert len(caught) == 1, [str(w.message) for w in caught]
    warning = caught[0]
    assert warning.category is RuntimeWarning and warning.filename == __file__  # the caller's line
    found = PATTERN.match(str(warning.message))
    assert found, warning.message
    assert (int(found[1]), int(found[2]), found[3]) == (missing, values, where)
    assert (int(found[4]), int(found[5])) == (int(np.isnan(got).sum()), got.size)
    assert found[6] == ("Make the Stream with skipna=True" if "Stream" in what
                        else "Pass skipna=True")
    # The same with skipna: no warning (the tests make it an error).
    call(skipna=True)


@pytest.mark.parametrize("call", [
    lambda: quendral.average(np.array([1, np.inf, -np.inf, 3] * 10, np.float32), 1, 1, 1.0),
    lambda: quendral.average(pd.DataFrame({"a": [1.0, np.inf, 2.0, -np.inf] * 5,
                                           "b": [np.inf] * 20}), 2, 1, 1.0),
    lambda: quendral.sweep([1.0, np.inf, -np.inf, 3.0], [0, 1], 1, 1.0),
    lambda: quendral.Stream(2, 1, 1, 1.0).feed([[1.0, 1.0], [np.inf, 2.0], [2.0, np.inf],
                                                [3.0, 4.0]]),
], ids=["array", "frame", "sweep", "stream"])
def test_infinities_are_values_not_missing(call):
    # Their NaN averages are the formula's: no warning (the tests make it
    # an error).
    assert np.isnan(np.asarray(call(), np.float32)).any()


def test_a_wide_frame_with_gaps_warns_and_skipna_leaves_them_out():
    with pytest.warns(RuntimeWarning, match="17 of 120 values are missing"):
        plain = quendral.average(WIDE, 14, 9, 2.0)
    assert plain["CCC"].isna().all()  # listed late: never an average without skipna
    skipped = quendral.average(WIDE, 14, 9, 2.0, skipna=True)
    for symbol in WIDE.columns:
        kept = WIDE[symbol].notna()
        assert_bits(skipped[symbol][kept].to_numpy(),
                    quendral.average(WIDE[symbol][kept], 14, 9, 2.0).to_numpy().view(np.uint32))
        assert skipped[symbol][~kept].isna().all()


def test_a_long_frame_on_row_numbers_asks_for_its_times():
    # Shuffled rows on a plain row-number index: ordered by it, each symbol
    # would be averaged in the file's order.
    for call in (lambda: quendral.average_by(LONG, "symbol", "close", 14, 9, 2.0, skipna=True),
                 lambda: quendral.dask.average_by(dd.from_pandas(LONG, npartitions=2), "symbol",
                                                  "close", 14, 9, 2.0, skipna=True)):
        with pytest.raises(TypeError, match="time="):
            call()
    got = quendral.average_by(LONG, "symbol", "close", 14, 9, 2.0, time="date", skipna=True)
    by_day = quendral.average(WIDE, 14, 9, 2.0, skipna=True)
    for symbol in WIDE.columns:
        rows = got[got["symbol"] == symbol].sort_values("date")
        assert_bits(rows["close_average"].to_numpy(), by_day[symbol].to_numpy().view(np.uint32),
                    symbol)


@pytest.mark.parametrize("index, accepted", [
    (pd.RangeIndex(4), False),
    (pd.Index([3, 1, 2, 0]), False),
    (pd.Index(["a", "b", "c", "d"]), False),
    (pd.MultiIndex.from_arrays([[0, 0, 1, 1], [1, 2, 1, 2]]), False),
    (pd.date_range("2025-01-01", periods=4), True),
    (pd.date_range("2025-01-01", periods=4, tz="Asia/Tokyo"), True),
    (pd.period_range("2025-01", periods=4, freq="M"), True),
    (pd.to_timedelta([0, 1, 2, 3], unit="h"), True),
    (pd.Index(pd.date_range("2025-01-01", periods=4).date, dtype=object), True),
], ids=["row numbers", "integers", "text", "two levels", "datetimes", "with a zone", "periods",
        "timedeltas", "dates"])
def test_average_by_without_time_takes_an_index_of_times_only(index, accepted):
    frame = pd.DataFrame({"symbol": ["A"] * 4, "close": [0.0, 0.0, 3.0, 6.0]}, index=index)
    if accepted:
        got = quendral.average_by(frame, "symbol", "close", 2, 1, 0.0)
        assert got["close_average"].tolist() == [0, 0, 3, 5]
    else:
        with pytest.raises(TypeError, match="time=COLUMN"):
            quendral.average_by(frame, "symbol", "close", 2, 1, 0.0)


def warm_reference(x, period, skipna):
    """NaN where the warm-up passes through (indices 0 to period, or the
    first period + 1 values kept), the plain call's bits elsewhere."""
    x = np.asarray(x, np.float32)
    kept = ~np.isnan(x) if skipna else np.ones(len(x), bool)
    expected = np.full(len(x), NaN, np.float32)
    expected[kept] = quendral.average(x[kept], period, 9, 2.0)
    expected[np.flatnonzero(kept)[:period + 1]] = NaN
    return expected.view(np.uint32)


@pytest.mark.parametrize("skipna", [False, True])
def test_warmup_nan_shows_the_pass_through_as_missing(skipna):
    x = WALK.copy() if not skipna else with_nan([0, 3, 4, 30])
    assert_bits(quendral.average(x, 5, 9, 2.0, skipna=skipna, warmup="nan"),
                warm_reference(x, 5, skipna), "array")
    assert_bits(quendral.average(x, 45, 9, 2.0, skipna=skipna, warmup="nan"),
                warm_reference(x, 45, skipna), "a period past the series")
    # frames (through the lanes and not), each column its own
    m = np.stack([x, WALK, x[::-1].copy(), WALK, x, x], axis=1)
    for values in (m, pd.DataFrame(m), pd.DataFrame(m[:, :2])):
        got = np.asarray(quendral.average(values, 5, 9, 2.0, skipna=skipna, warmup="nan"))
        for j in range(got.shape[1]):
            assert_bits(got[:, j], warm_reference(m[:, j], 5, skipna), "column %d" % j)
    # a sweep, each set its own period
    swept = quendral.sweep(x, [2, 7], 9, 2.0, skipna=skipna, warmup="nan")
    for k, period in enumerate([2, 7]):
        assert_bits(swept[:, k], warm_reference(x, period, skipna), "set %d" % k)
    # per symbol, in time order
    frame = LONG if skipna else LONG.fillna(100.0)
    for got in (quendral.average_by(frame, "symbol", "close", 5, 9, 2.0, time="date",
                                    skipna=skipna, warmup="nan")["close_average"].to_numpy(),
                dask_of(frame, 5, warmup="nan", skipna=skipna)):
        for symbol in ("AAA", "BBB", "CCC"):
            rows = (frame["symbol"] == symbol).to_numpy()
            order = np.argsort(frame["date"].to_numpy()[rows], kind="stable")
            assert_bits(got[rows][order], warm_reference(
                frame["close"].to_numpy()[rows][order], 5, skipna), symbol)


@pytest.mark.parametrize("call", [
    lambda **kw: quendral.average(WIDE, 14, 9, 2.0, **kw),
    lambda **kw: quendral.sweep(with_nan([3, 20]), [5, 14], 9, 2.0, **kw),
    lambda **kw: quendral.average_by(LONG, "symbol", "close", 14, 9, 2.0, time="date", **kw),
    lambda **kw: dask_of(LONG, **kw),
], ids=["average", "sweep", "average_by", "dask.average_by"])
def test_the_warning_counts_the_averages_before_the_warm_up_is_masked(call):
    messages = []
    for warmup in ("pass", "nan"):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call(warmup=warmup)
        messages.append([str(w.message) for w in caught])
    assert len(messages[0]) == 1 and messages[0] == messages[1]


@pytest.mark.parametrize("multiplier", [np.inf, -np.inf])
def test_periods_of_0_and_infinite_multipliers_are_computed_without_a_word(multiplier):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for period, rs_period in ((0, 9), (14, 0), (0, 0)):
            quendral.average(WALK, period, rs_period, multiplier)
            quendral.sweep(WALK, [period, 3], rs_period, [2.0, multiplier])
            quendral.Stream(1, period, rs_period, multiplier).feed(WALK[:, None])


def dropped(x, period, warm):
    """skipna's reference for one series: the plain call over its values
    kept (no NaN among them), put back in their rows, NaN in the others;
    with `warm`, NaN too at the first period + 1 values kept."""
    x = np.asarray(x, np.float32)
    kept = np.flatnonzero(~np.isnan(x))
    expected = np.full(len(x), NaN, np.float32)
    expected[kept] = quendral.average(x[kept], period, 9, 2.0)
    if warm:
        expected[kept[:period + 1]] = NaN
    return expected.view(np.uint32)


LAYOUTS = {
    "float64 columns apart": (lambda m: pd.DataFrame({j: m[:, j].copy() for j in range(m.shape[1])}),
                              0),
    "a row-major array's frame": (lambda m: pd.DataFrame(m), 0),
    "float32, each column contiguous": (lambda m: np.asfortranarray(m, np.float32), 0),
    "rows of a float64 array": (lambda m: np.ascontiguousarray(m.T), 1),
    "one float64 Series": (lambda m: pd.Series(m[:, 0]), 0),
}


@pytest.mark.parametrize("layout", list(LAYOUTS), ids=list(LAYOUTS))
@pytest.mark.parametrize("warmup", ["pass", "nan"])
@pytest.mark.parametrize("workers", [1, 3])
def test_skipna_over_random_gaps_is_each_series_dropped_and_restored(layout, warmup, workers):
    rng = np.random.default_rng(len(layout))
    m = 100 + rng.normal(0, 1, (300, 21)).cumsum(axis=0)
    m[rng.random(m.shape) < 0.1] = NaN
    m[:, 3] = NaN  # every value missing
    m[:, 4] = WALK.mean()  # none
    m[100:180, 5] = NaN  # a long gap
    make, axis = LAYOUTS[layout]
    got = np.asarray(quendral.average(make(m), 14, 9, 2.0, axis=axis, skipna=True, warmup=warmup,
                                      workers=workers), np.float32)
    got = got.T if axis == 1 else got.reshape(len(m), -1)
    for j in range(got.shape[1]):
        assert_bits(got[:, j], dropped(m[:, j], 14, warmup == "nan"), "column %d" % j)
