"""quendral.Stream: any split of a series into feed and push calls, amends,
saved and restored states and the C tests' saved-state fixture, each bit for
bit quendral.average over the whole series; labels; bad input refused with
every state as it was."""
import pickle
from typing import Any, Callable, List, Tuple

import numpy as np
import pandas as pd
import pytest

import quendral
from conftest import ROOT, assert_bits, float32_bits, missing_ok

RNG = np.random.default_rng(20270114)
BARS = 400


def walks(symbols, bars=BARS):
    """Price walks, bars as rows, with a NaN, infinities and a subnormal in
    some columns, so that the poisoned and the exceptional paths go
    through the splits too."""
    x = (100 + RNG.normal(0, 1, (bars, symbols)).cumsum(axis=0)).astype(np.float32)
    if symbols > 3:
        x[bars // 2, 1] = np.nan
        x[bars // 3, 2] = np.inf
        x[bars // 4, 3] = -np.inf
        x[bars // 5:bars // 5 + 3, 0] = np.float32(1e-42)
    return x


# Mixed parameters across 7 symbols: not a multiple of any lane width, pass-
# through lengths 0 to 40, a multiplier of 0 and a negative one.
PERIODS = np.array([14, 0, 1, 5, 40, 14, 2])
RS_PERIODS = np.array([9, 1, 0, 3, 9, 20, 1])
MULTIPLIERS = np.array([2.0, 0.0, 1.5, -0.5, 3.0, 2.0, 0.25])


def expected(x, periods=PERIODS, rs_periods=RS_PERIODS, multipliers=MULTIPLIERS):
    return np.stack([quendral.average(x[:, k], int(periods[k]), int(rs_periods[k]),
                                      float(multipliers[k])) for k in range(x.shape[1])], axis=1)


# Each piece of a split goes to the stream in one of these ways.
WAYS: List[Tuple[str, Callable[[Any, np.ndarray], np.ndarray]]] = [
    ("rows", lambda s, x: s.feed(np.ascontiguousarray(x))),
    ("columns", lambda s, x: s.feed(np.asfortranarray(x))),
    ("float64", lambda s, x: s.feed(x.astype(np.float64))),
    ("frame", lambda s, x: s.feed(pd.DataFrame(x)).to_numpy()),
    ("pushes", lambda s, x: np.array([s.push(row) for row in x], np.float32).reshape(x.shape)),
    ("lists", lambda s, x: np.array([s.push(row.tolist()) for row in x],
                                    np.float32).reshape(x.shape)),
]


def run_split(stream, x, cuts, first_way):
    pieces = []
    bounds = [0] + list(cuts) + [x.shape[0]]
    for i, (a, b) in enumerate(zip(bounds, bounds[1:])):
        name, way = WAYS[(first_way + i) % len(WAYS)]
        got = way(stream, x[a:b])
        assert got.shape == (b - a, x.shape[1]) and got.dtype == np.float32, name
        pieces.append(got)
    return np.concatenate(pieces)


@pytest.mark.parametrize("cuts", [
    [], [0], [1], [14], [15], [1, 2, 3], [14, 15, 16], [41], [0, 0, 399],
    sorted(RNG.integers(0, BARS, 6).tolist()), sorted(RNG.integers(0, 60, 9).tolist()),
])
@pytest.mark.parametrize("first_way", range(len(WAYS)))
@missing_ok
def test_any_split_is_the_whole_series(cuts, first_way):
    x = walks(7)
    stream = quendral.Stream(7, PERIODS, RS_PERIODS, MULTIPLIERS)
    got = run_split(stream, x, cuts, first_way)
    assert_bits(got, expected(x).view(np.uint32), "cuts %s from %s" % (cuts, WAYS[first_way][0]))


@pytest.mark.parametrize("symbols", [1, 2, 3, 4, 5, 9, 33])
@missing_ok
def test_symbol_counts_around_the_lane_widths(symbols):
    x = walks(symbols, 120)
    stream = quendral.Stream(symbols, 5, 3, 2.0)
    got = run_split(stream, x, [6, 7, 60], 0)
    assert_bits(got, expected(x, [5] * symbols, [3] * symbols, [2.0] * symbols).view(np.uint32))


@pytest.mark.parametrize("junk", [[0.0], [np.nan, 1e30], [-np.inf, 5.0, np.inf, 1e-42]])
@missing_ok
def test_pushes_then_amends_are_the_last_value_pushed(junk):
    x = walks(7, 80)
    amended = quendral.Stream(7, PERIODS, RS_PERIODS, MULTIPLIERS)
    pushed = quendral.Stream(7, PERIODS, RS_PERIODS, MULTIPLIERS)
    for t, row in enumerate(x):
        amended.push(np.full(7, junk[0], np.float32))
        for value in junk[1:]:
            amended.amend(np.full(7, value, np.float32))
        got = amended.amend(row)
        assert_bits(got, pushed.push(row).view(np.uint32), "bar %d" % t)
        assert bytes(amended) == bytes(pushed), "bar %d" % t
    assert_bits(np.asarray(got), expected(x)[-1].view(np.uint32))


@pytest.mark.parametrize("cut", [0, 1, 2, 14, 15, 41, 200])
@pytest.mark.parametrize("how", ["pickle", "bytes", "copy"])
@missing_ok
def test_saved_mid_series_continues_bit_for_bit(cut, how):
    x = walks(7)
    stream = quendral.Stream(list("abcdefg"), PERIODS, RS_PERIODS, MULTIPLIERS)
    before = stream.feed(x[:cut]) if cut else np.empty((0, 7), np.float32)
    if how == "pickle":
        again = pickle.loads(pickle.dumps(stream))
    elif how == "bytes":
        again = quendral.Stream.from_bytes(bytes(stream), list("abcdefg"))
    else:
        again = stream.copy()
    assert bytes(again) == bytes(stream) and list(again.symbols) == list("abcdefg")
    after = again.feed(x[cut:cut + 50])  # an array in, an array out
    pushed = np.stack([again.push(row).to_numpy() for row in x[cut + 50:]])
    assert_bits(np.concatenate([before, after, pushed]).reshape(x.shape),
                expected(x).view(np.uint32), "%s at %d" % (how, cut))
    # The saved stream went on with nothing of the copy's.
    assert_bits(stream.feed(x[cut:]), expected(x)[cut:].view(np.uint32))


def read_fixture():
    fields = {}
    for line in (ROOT / "tests" / "stream" / "fixture.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            key, *words = line.split()
            fields[key] = words
    return fields


def test_the_saved_state_fixture_continues_here_as_on_every_target():
    fixture = read_fixture()
    period, rs_period = int(fixture["parameters"][0]), int(fixture["parameters"][1])
    multiplier = float(float32_bits(fixture["parameters"][2:3]).view(np.float32)[0])
    bars = int(fixture["bars"][0])
    inputs = float32_bits(fixture["inputs"]).view(np.float32)
    state = bytes.fromhex(fixture["state"][0])
    outputs = float32_bits(fixture["outputs"])
    assert len(state) == 96 and len(inputs) == bars + len(outputs)

    # Made here from the bars, the very bytes.
    made = quendral.Stream(1, period, rs_period, multiplier)
    made.feed(inputs[:bars, np.newaxis])
    assert bytes(made) == state

    # Taken from the bytes, the averages after them, pushed and fed.
    pushed = quendral.Stream.from_bytes(state)
    assert_bits(np.concatenate([pushed.push(inputs[t:t + 1]) for t in range(bars, len(inputs))]),
                outputs, "pushed")
    fed = quendral.Stream.from_bytes(state * 3)
    got = fed.feed(np.repeat(inputs[bars:, np.newaxis], 3, axis=1))
    for k in range(3):
        assert_bits(got[:, k], outputs, "fed, symbol %d" % k)


@missing_ok
def test_labels_align_series_and_frames_in_any_order():
    x = walks(7, 60)
    labels = pd.Index(["AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG"], name="symbol")
    # Parameters by label too, given in another order.
    shuffled = labels[[3, 0, 6, 1, 5, 2, 4]]
    periods = pd.Series(PERIODS, index=labels).reindex(shuffled)
    stream = quendral.Stream(labels, periods, RS_PERIODS, MULTIPLIERS)
    want = expected(x)

    frame = pd.DataFrame(x[:30], columns=labels)[shuffled]
    got = stream.feed(frame)
    assert isinstance(got, pd.DataFrame) and list(got.columns) == list(shuffled)
    assert got.index.equals(frame.index)
    assert_bits(got[labels].to_numpy(), want[:30].view(np.uint32))
    for t in range(30, 60):
        bar = pd.Series(x[t], index=labels).reindex(shuffled)
        got = stream.push(bar)
        assert isinstance(got, pd.Series) and got.index.equals(labels)
        assert_bits(got.to_numpy(), want[t].view(np.uint32), "bar %d" % t)

    # A stream of a count takes labels 0 to count - 1, and gives arrays.
    plain = quendral.Stream(3, 14, 9, 2.0)
    first = plain.push(pd.Series([1.0, 2.0, 3.0], index=[2, 0, 1]))
    assert type(first) is np.ndarray and first.tolist() == [2.0, 3.0, 1.0]


@missing_ok
def test_nullable_and_mixed_dtypes_are_converted_as_average_converts_them():
    x = walks(3, 40).astype(np.float64)
    frame = pd.DataFrame({0: pd.array(x[:, 0], dtype="Float64"), 1: x[:, 1].astype(np.float32),
                          2: x[:, 2]})
    frame.iloc[5, 0] = pd.NA
    stream = quendral.Stream(3, 5, 3, 2.0)
    got = stream.feed(frame)
    assert_bits(got.to_numpy(np.float32), quendral.average(frame, 5, 3, 2.0).to_numpy().view(np.uint32))


# What is done to a stream that has bars, the error, words of its message.
REFUSED = [
    (lambda s: s.push([1.0] * 6), ValueError, "each of the 7 symbols"),
    # float32 arrays, which take push's and amend's short way
    (lambda s: s.push(np.ones(6, np.float32)), ValueError, "each of the 7 symbols, got 6"),
    (lambda s: s.push(np.ones(8, np.float32)), ValueError, "each of the 7 symbols, got 8"),
    (lambda s: s.amend(np.ones(6, np.float32)), ValueError, "each of the 7 symbols, got 6"),
    (lambda s: s.amend(np.ones(8, np.float32)), ValueError, "each of the 7 symbols, got 8"),
    (lambda s: s.push(np.ones((1, 7))), ValueError, "use feed"),
    (lambda s: s.push(np.array(["a"] * 7)), TypeError, "values must hold real numbers"),
    (lambda s: s.push(pd.Series([1.0] * 7)), ValueError, "no value for the stream's symbols"),
    (lambda s: s.push(pd.Series([1.0] * 8, index=list("abcdefgh"))), ValueError,
     "not the stream's symbols"),
    (lambda s: s.push(pd.Series([1.0] * 8, index=list("abcdefga"))), ValueError, "repeated"),
    (lambda s: s.push(pd.Series(["x"] * 7, index=list("abcdefg"))), TypeError, "real numbers"),
    (lambda s: s.amend([1.0] * 8), ValueError, "each of the 7 symbols"),
    (lambda s: s.feed(np.ones((5, 6))), ValueError, "a column for each of the 7"),
    (lambda s: s.feed(np.ones(7)), ValueError, "must be 2-D"),
    (lambda s: s.feed(np.ones((2, 2, 7))), ValueError, "must be 2-D"),
    (lambda s: s.feed(pd.DataFrame(np.ones((3, 7)), columns=list("abcdefx"))), ValueError,
     "no value for the stream's symbols ['g']"),
    (lambda s: s.feed(pd.DataFrame({c: ["x"] for c in "abcdefg"})), TypeError, "column 'a'"),
]


@pytest.mark.parametrize("case", range(len(REFUSED)))
@missing_ok
def test_bad_input_is_refused_naming_it_and_changes_nothing(case):
    action, error, words = REFUSED[case]
    stream = quendral.Stream(list("abcdefg"), PERIODS, RS_PERIODS, MULTIPLIERS)
    stream.feed(walks(7, 20))
    before = bytes(stream)
    with pytest.raises(error) as raised:
        action(stream)
    assert words in str(raised.value)
    assert bytes(stream) == before


def test_amend_before_any_bar_is_refused_and_changes_nothing():
    stream = quendral.Stream(3, [1, 2, 3], 9, 2.0)
    fresh = bytes(stream)
    with pytest.raises(ValueError, match="no bar yet"):
        stream.amend([1.0, 2.0, 3.0])
    assert bytes(stream) == fresh
    # One symbol fresh after another with a bar: the call refused whole.
    with_bar = quendral.Stream(1, 5, 3, 1.0)
    with_bar.push([1.0])
    both = quendral.Stream.from_bytes(bytes(with_bar) + fresh[:96])
    before = bytes(both)
    with pytest.raises(ValueError, match="no bar yet"):
        both.amend([1.0, 2.0])
    assert bytes(both) == before


@pytest.mark.parametrize("symbols, period, rs_period, multiplier, error, words", [
    (0, 14, 9, 2.0, ValueError, "symbols must be between 1"),
    (True, 14, 9, 2.0, TypeError, "symbols must be a count"),
    ("abc", 14, 9, 2.0, TypeError, "symbols must be a count"),
    ([], 14, 9, 2.0, ValueError, "symbols is empty"),
    (["a", "a"], 14, 9, 2.0, ValueError, "distinct labels"),
    (3, -1, 9, 2.0, ValueError, "period must be between 0"),
    (3, 14.0, 9, 2.0, TypeError, "period must be an integer"),
    (3, [14, 9], 9, 2.0, ValueError, "one for each of the 3 symbols, got 2"),
    (3, 14, [9, 9, -2], 2.0, ValueError, "rs_period[2] must be between 0"),
    (3, 14, 9, [1.0, True, 2.0], TypeError, "multiplier[1] must be a real number"),
    (3, 14, 9, 1e39, ValueError, "beyond the single-precision range"),
    (3, 14, 9, float("nan"), ValueError, "multiplier must be a number, not NaN"),
    (3, 14, 9, [1.0, float("nan"), 2.0], ValueError, "multiplier[1] must be a number, not NaN"),
    (["a", "b"], pd.Series([1, 2], index=["a", "c"]), 9, 2.0, ValueError, "['b']"),
])
def test_bad_arguments_to_make_a_stream(symbols, period, rs_period, multiplier, error, words):
    with pytest.raises(error) as raised:
        quendral.Stream(symbols, period, rs_period, multiplier)
    assert words in str(raised.value)


def test_bytes_that_are_not_states_are_refused():
    good = bytearray(bytes(quendral.Stream(2, 14, 9, 2.0)))
    flipped = bytearray(good)
    flipped[96] ^= 1  # the second state's tag
    negative = bytearray(good)
    negative[8:12] = (-1).to_bytes(4, "little", signed=True)  # the first state's period
    for data, error, words in [
        (bytes(96 * 2), ValueError, "not states"),
        (bytes(flipped), ValueError, "not states"),
        (bytes(negative), ValueError, "not states"),
        (bytes(good[:95]), ValueError, "whole states of 96 bytes"),
        (b"", ValueError, "whole states"),
        ("abc", TypeError, "data must be bytes"),
    ]:
        with pytest.raises(error) as raised:
            quendral.Stream.from_bytes(data)  # type: ignore[arg-type]
        assert words in str(raised.value), data
    with pytest.raises(ValueError, match="holds 2 states, symbols 3"):
        quendral.Stream.from_bytes(bytes(good), ["a", "b", "c"])
    assert len(quendral.Stream.from_bytes(memoryview(good))) == 2


def test_the_stream_library_is_found_beside_quendral_or_where_its_variable_says(tmp_path):
    import subprocess
    import sys

    from quendral import _library

    script = ("import quendral; s = quendral.Stream(1, 2, 1, 0.0); s.push([1.0]); "
              "print(quendral._library.stream()[0])")
    import os

    env = dict(os.environ)
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(_library.candidates()[0].with_name(_library.STREAM_FILE_NAME))
    env["QUENDRAL_STREAM_LIBRARY"] = str(tmp_path / "none.so")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert done.returncode != 0 and "QUENDRAL_STREAM_LIBRARY" in done.stderr
    assert str(tmp_path / "none.so") in done.stderr


# skipna: 9 symbols (Push and Amend of 8 or more go through the library's
# lanes) of mixed parameters.
SKIP_PERIODS = np.array([3, 0, 1, 5, 2, 14, 0, 2, 4])
SKIP_RS = np.array([2, 1, 0, 3, 1, 9, 2, 1, 1])
SKIP_MULTIPLIERS = np.array([2.0, 0.0, 1.5, -0.5, 3.0, 2.0, 1.0, 0.5, 2.5])


def skipna_batch(bars):
    """quendral.average(skipna=True) over each symbol's bars (a list a
    symbol), as rows of bars."""
    return np.stack([quendral.average(np.array(b, np.float32), int(SKIP_PERIODS[k]),
                                      int(SKIP_RS[k]), float(SKIP_MULTIPLIERS[k]), skipna=True)
                     for k, b in enumerate(bars)], axis=1)


@pytest.mark.parametrize("seed", range(40))
def test_skipna_any_push_amend_feed_sequence_is_batch_skipna_over_the_final_bars(seed):
    rng = np.random.default_rng(seed)
    n = len(SKIP_PERIODS)
    stream = quendral.Stream(n, SKIP_PERIODS, SKIP_RS, SKIP_MULTIPLIERS, skipna=True)
    bars: List[List[Any]] = [[] for _ in range(n)]

    def bar():
        x = (100 + rng.normal(0, 1, n)).astype(np.float32)
        x[rng.random(n) < rng.choice([0.0, 0.3, 0.8, 1.0])] = np.nan
        return x

    for step in range(30):
        op = rng.choice(["push", "push list", "amend", "feed rows", "feed columns", "feed frame"])
        if op.startswith("push") or op == "amend" and not all(bars):
            x = bar()
            got = stream.push(x.tolist() if op == "push list" else x)
            for k in range(n):
                bars[k].append(x[k])
            taken = 1
        elif op == "amend":
            x = bar()
            got = stream.amend(x)
            for k in range(n):
                bars[k][-1] = x[k]
            taken = 1
        else:
            x = np.stack([bar() for _ in range(int(rng.integers(1, 6)))])
            got = stream.feed(np.asfortranarray(x) if op == "feed columns" else
                              pd.DataFrame(x) if op == "feed frame" else x)
            for k in range(n):
                bars[k].extend(x[:, k])
            taken = len(x)
        assert_bits(np.asarray(got, np.float32).reshape(taken, n),
                    skipna_batch(bars)[-taken:].view(np.uint32), "step %d, %s" % (step, op))
    # A bar of values everywhere: the states are then those of the values
    # kept, pushed one by one.
    stream.push(np.full(n, 100, np.float32))
    for k in range(n):
        bars[k].append(np.float32(100))
    for k in range(n):
        kept = np.array([v for v in bars[k] if v == v], np.float32)
        alone = quendral.Stream(1, int(SKIP_PERIODS[k]), int(SKIP_RS[k]), float(SKIP_MULTIPLIERS[k]))
        alone.feed(kept[:, None])
        assert stream.to_bytes()[96 * k:96 * (k + 1)] == bytes(alone), "symbol %d" % k


def test_skipna_a_missing_value_amended_in_keeps_the_bytes_until_the_next_bar():
    stream = quendral.Stream(list("abc"), 2, 1, 0.0, skipna=True)
    stream.feed([[1.0] * 3, [2.0] * 3, [4.0] * 3, [8.0] * 3])
    saved = stream.to_bytes()
    assert np.isnan(stream.amend([np.nan, 5.0, np.nan])[["a", "c"]]).all()
    # Their states still hold the bar's value before the amend: refused.
    saves: List[Callable[[Any], Any]] = [bytes, quendral.Stream.to_bytes, pickle.dumps]
    for save in saves:
        with pytest.raises(ValueError, match="'a' and 'c': the last bar was amended to a missing "
                                             "value.*push the next bar first"):
            save(stream)
    # A copy goes on as the stream does.
    again = stream.copy()
    got = stream.push([3.0, 3.0, 3.0])
    assert_bits(got.to_numpy(), again.push([3.0, 3.0, 3.0]).to_numpy().view(np.uint32))
    left_out, amended = (quendral.average(np.array(bars, np.float32), 2, 1, 0.0, skipna=True)[-1]
                         for bars in ([1, 2, 4, np.nan, 3], [1, 2, 4, 5, 3]))
    assert_bits(got.to_numpy(), np.array([left_out, amended, left_out]).view(np.uint32))
    assert stream.to_bytes() != saved
    restored = pickle.loads(pickle.dumps(stream))
    assert restored.skipna and restored.to_bytes() == stream.to_bytes()
    # A stream from bytes has no marks: every last bar is its state's.
    fresh = quendral.Stream.from_bytes(bytes(quendral.Stream(2, 2, 1, 0.0)), skipna=True)
    assert fresh.skipna and repr(fresh) == "quendral.Stream(2 symbols, skipna)"


@pytest.mark.parametrize("before, amend, error", [
    ([], [np.nan, np.nan], "no bar yet"),            # a fresh symbol has nothing to amend
    ([], [1.0, np.nan], "no bar yet"),
    ([[np.nan, 1.0]], [5.0, np.nan], None),          # its only bar missing: amending it pushes
    ([[np.nan, 1.0]], [np.nan, 2.0], None),
    ([[1.0, np.nan]], [np.nan, np.nan], None),
])
def test_skipna_amend_of_a_symbol_without_a_bar(before, amend, error):
    stream = quendral.Stream(2, 1, 1, 0.0, skipna=True)
    for bar in before:
        stream.push(bar)
    states = stream.to_bytes()
    if error:
        with pytest.raises(ValueError, match=error):
            stream.amend(amend)
        assert stream.to_bytes() == states
        # and nothing of it stayed: the next push is the first bar's
        assert stream.push([7.0, 8.0]).tolist() == [7.0, 8.0]
    else:
        bars = [[b[k] for b in before[:-1]] + [amend[k]] for k in range(2)]
        want = [quendral.average(np.array(b, np.float32), 1, 1, 0.0, skipna=True)[-1] for b in bars]
        assert_bits(stream.amend(amend), np.array(want, np.float32).view(np.uint32))


@pytest.mark.parametrize("call, error, words", [
    (lambda: quendral.Stream(2, 1, 1, 0.0, skipna="yes"),  # type: ignore[arg-type]
     TypeError, "skipna must be True or False"),
    (lambda: quendral.Stream.from_bytes(bytes(quendral.Stream(2, 1, 1, 0.0)),
                                        skipna=1),  # type: ignore[arg-type]
     TypeError, "skipna must be True or False"),
])
def test_skipna_must_be_a_bool(call, error, words):
    with pytest.raises(error, match=words):
        call()
