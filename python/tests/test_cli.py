"""python -m quendral on the sample CSV: the library's values, a chart, and
errors that exit 2 with one line and leave no file behind."""
import os
import signal
import struct
import subprocess
import sys
import warnings
from typing import Any, Dict

import numpy as np
import pandas as pd
import pytest

import quendral
from quendral import __main__ as cli
from conftest import ROOT, assert_bits, missing_ok

SAMPLE = ROOT / "example" / "data" / "closes.csv"


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "quendral", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, env=os.environ.copy())


def test_csv_out_holds_the_library_values(tmp_path):
    out = tmp_path / "out.csv"
    done = run(SAMPLE, "--period", 10, "--rs-period", 5, "--multiplier", 1.5, "-o", out)
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    got = pd.read_csv(out, index_col="date", parse_dates=True)
    closes = pd.read_csv(SAMPLE)["close"]
    assert list(got.columns) == ["close", "close_average", "close_ema"]
    assert isinstance(got.index, pd.DatetimeIndex) and len(got) == len(closes) == 300
    # float32 written as its shortest text reads back to the same bits
    assert_bits(got["close_average"].to_numpy(np.float32),
                quendral.average(closes, 10, 5, 1.5).to_numpy().view(np.uint32))
    assert_bits(got["close_ema"].to_numpy(np.float32),
                quendral.average(closes, 10, 5, 0.0).to_numpy().view(np.uint32))


def test_csv_to_standard_output_with_the_defaults():
    done = run(SAMPLE)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "date,close,close_average,close_ema" and len(lines) == 301
    # The example host prints these to 4 places for the same closes and
    # defaults (14, 9, 2): 76.8670 and 77.5860.
    assert lines[151] == "2025-07-31,77.73,76.86697,77.58604"


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


@pytest.mark.parametrize("suffix", [".png", ".svg"])
def test_chart(tmp_path, suffix):
    chart = tmp_path / ("chart" + suffix)
    done = run(SAMPLE, "--plot", chart, "-o", tmp_path / "out.csv")
    assert done.returncode == 0, done.stderr
    if suffix == ".png":
        width, height = png_size(chart)
        assert (width, height) == tuple(int(d * cli.CHART_DPI) for d in cli.CHART_SIZE)
        assert chart.stat().st_size > 20000  # three lines, axes and text, not a blank
    else:
        text = chart.read_text()
        assert "<svg" in text and "rsPeriod 9" in text


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


def market(tmp_path, name="market.csv", shuffled=True):
    """Three symbols' closes as rows of symbol, date, close, in the file's
    (shuffled) order, as a long file of many symbols comes; 'B' far from
    'A' in price, 'C' with two empty cells."""
    closes = pd.read_csv(SAMPLE, parse_dates=["date"])
    parts = [closes.assign(symbol=s, close=closes["close"] * f) for s, f in
             (("A", 1.0), ("B", 0.0105), ("C", 3.0))]
    rows = pd.concat(parts, ignore_index=True)[["symbol", "date", "close"]]
    rows.loc[(rows["symbol"] == "C") & rows.index.isin([640, 700]), "close"] = np.nan
    if shuffled:
        rows = rows.sample(frac=1, random_state=8).reset_index(drop=True)
    path = tmp_path / name
    rows.to_csv(path, index=False)
    return path, rows


ERRORS = [
    ("missing file", lambda t: [t / "nope.csv"], "no such file"),
    ("missing column", lambda t: [SAMPLE, "--column", "open"], "no column 'open'"),
    ("not numbers", lambda t: [write(t, "x.csv", "date,close\n2025-01-02,1.5\n2025-01-03,abc\n")],
     "'abc' at data row 2"),
    ("not a CSV", lambda t: [write(t, "b.csv", "")], "cannot read"),
    ("bad dates", lambda t: [write(t, "d.csv", "date,close\nyesterday-ish,1\n")], "dates"),
    ("negative period", lambda t: [SAMPLE, "--period", "-1"], "--period"),
    ("chart type", lambda t: [SAMPLE, "--plot", t / "chart.jpg"], ".png or .svg"),
    ("a long file of symbols without --by", lambda t: [market(t)[0]],
     "column 'symbol' holds text ('"),
    ("... the way out named", lambda t: [market(t)[0]], "pass --by symbol"),
    ("a text column that is no symbol", lambda t: [write(t, "n.csv", "date,close,note\n"
                                                         "2025-01-02,1.5,\n2025-01-03,2,ex-div\n")],
     "column 'note' holds text ('ex-div' at data row 2)"),
    ("--by a column the file lacks", lambda t: [market(t)[0], "--by", "ticker"],
     "has no column 'ticker' (--by)"),
    ("--by without dates", lambda t: [write(t, "s.csv", "symbol,close\nA,1\nB,2\n"), "--by",
                                      "symbol"], "--by symbol: "),
    ("NaN multiplier", lambda t: [SAMPLE, "--multiplier", "nan"],
     "--multiplier must be a number, not NaN"),
    ("multiplier beyond single precision", lambda t: [SAMPLE, "--multiplier", "1e40"],
     "beyond the single-precision range"),
    ("--last 0", lambda t: [SAMPLE, "--last", "0"], "--last must be 1 or more"),
    ("--start not a date", lambda t: [SAMPLE, "--start", "someday"], "someday is not a date"),
    ("--start past the end", lambda t: [SAMPLE, "--start", "2031-01-01"], "no row is that late"),
    ("--start without dates", lambda t: [write(t, "p.csv", "close\n1\n2\n"), "--start",
                                         "2025-01-01"], "no date or time column"),
]


@pytest.mark.parametrize("what, arguments, words", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_exit_2_with_one_line_and_write_nothing(tmp_path, what, arguments, words):
    out, chart = tmp_path / "out.csv", tmp_path / "chart.png"
    done = run(*arguments(tmp_path), "-o", out, *(() if "--plot" in map(str, arguments(tmp_path))
                                                   else ("--plot", chart)))
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and words in done.stderr, done.stderr
    assert not out.exists() and not chart.exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".quendral-")] == []


@pytest.mark.parametrize("arguments, words", [
    (["--period", "0"], "quendral: warning: --period 0 gives the average a weight of 2: the "
                        "formula leaves its bounds"),
    (["--rs-period", "0"], "quendral: warning: --rs-period 0 gives the averages of rises and "
                           "falls a weight of 2: the formula leaves its bounds"),
])
def test_periods_of_0_are_warned_of_and_computed(tmp_path, arguments, words):
    out = tmp_path / "out.csv"
    done = run(SAMPLE, *arguments, "-o", out)
    assert done.returncode == 0 and done.stderr.count("\n") == 1 and words in done.stderr, \
        done.stderr
    period, rs_period = (0, 9) if arguments[0] == "--period" else (14, 0)
    assert_bits(pd.read_csv(out)["close_average"].to_numpy(np.float32),
                quendral.average(pd.read_csv(SAMPLE)["close"], period, rs_period, 2.0)
                .to_numpy().view(np.uint32))


@pytest.mark.parametrize("options", [[], ["--skipna"], ["--warmup", "nan"]])
def test_by_is_average_by_each_symbol_in_time_order_rows_in_the_files_order(tmp_path, options):
    path, rows = market(tmp_path)
    out = tmp_path / "out.csv"
    done = run(path, "--by", "symbol", *options, "-o", out)
    assert done.returncode == 0, done.stderr
    got = pd.read_csv(out, parse_dates=["date"])
    assert list(got.columns) == ["date", "symbol", "close", "close_average", "close_ema"]
    assert got[["date", "symbol"]].equals(rows[["date", "symbol"]])  # the file's order
    keywords: Dict[str, Any] = dict(time="date", skipna="--skipna" in options,
                                    warmup="nan" if "nan" in options else "pass")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        for name, multiplier in (("close_average", 2.0), ("close_ema", 0.0)):
            want = quendral.average_by(rows, "symbol", "close", 14, 9, multiplier, **keywords)
            assert_bits(got[name].to_numpy(np.float32),
                        want["close_average"].to_numpy().view(np.uint32), name)
    # 'B' trades near 1.05: its averages stay there, not among the others'.
    b = got[got["symbol"] == "B"]["close_average"].dropna()
    assert b.between(0.5, 2.0).all()
    if "--skipna" in options:
        assert "2 missing values" in done.stderr and "left out (--skipna)" in done.stderr
    else:
        assert "column 'close' has 2 missing values" in done.stderr and "averages are NaN" \
            in done.stderr


def test_warmup_nan_leaves_the_pass_through_empty(tmp_path):
    out = tmp_path / "out.csv"
    done = run(SAMPLE, "--warmup", "nan", "--period", "5", "-o", out)
    assert done.returncode == 0, done.stderr
    got = pd.read_csv(out)
    closes = pd.read_csv(SAMPLE)["close"]
    for name, multiplier in (("close_average", 2.0), ("close_ema", 0.0)):
        assert_bits(got[name].to_numpy(np.float32),
                    quendral.average(closes, 5, 9, multiplier, warmup="nan").to_numpy()
                    .view(np.uint32), name)
    assert got["close_average"].isna().sum() == 6


def test_an_svg_chart_is_the_same_bytes_each_time(tmp_path):
    charts = [tmp_path / "one.svg", tmp_path / "two.svg"]
    for chart in charts:
        done = run(SAMPLE, "--plot", chart, "-o", tmp_path / "out.csv")
        assert done.returncode == 0, done.stderr
    first = charts[0].read_bytes()
    assert first == charts[1].read_bytes()
    assert b"<dc:date>" not in first


@pytest.mark.parametrize("arguments, note", [
    ([], "The averages end at a missing value: close is missing on 2025-09-25; every average "
         "after it is NaN (- -skipna leaves missing values out)"),  # (an SVG comment's "--")
    (["--skipna"], None),
    (["--by", "symbol"], "The averages of 'C' end at a missing value; every average after it"),
    (["--by", "symbol", "--skipna"], None),
], ids=["one series", "--skipna", "--by", "--by --skipna"])
@missing_ok
def test_a_chart_whose_averages_end_at_a_missing_value_says_so(tmp_path, arguments, note):
    if "--by" in arguments:
        path = market(tmp_path)[0]
    else:
        path, _ = closes_with_gaps(tmp_path, [190])
    chart = tmp_path / "chart.svg"
    done = run(path, *arguments, "--plot", chart, "-o", tmp_path / "out.csv")
    assert done.returncode == 0, done.stderr
    text = chart.read_text()
    if note is None:
        assert "The averages" not in text
    else:
        assert note in text


def test_last_and_start_choose_the_rows_charted(tmp_path):
    path, rows = market(tmp_path)
    frame = pd.read_csv(SAMPLE, parse_dates=["date"]).set_index("date")
    shown = cli.charted(frame, cli.parse([str(SAMPLE), "--plot", "c.png", "--last", "20"]))
    assert shown.index.equals(frame.index[-20:])
    shown = cli.charted(frame, cli.parse([str(SAMPLE), "--plot", "c.png", "--start", "2025-07-01",
                                          "--last", "500"]))
    assert shown.index.equals(frame.index[frame.index >= "2025-07-01"])
    # with --by, each symbol's last rows, in time order
    by = rows.set_index("date")
    shown = cli.charted(by, cli.parse([str(path), "--by", "symbol", "--plot", "c.png", "--last",
                                       "7"]))
    for symbol, part in shown.groupby("symbol"):
        assert part.index.equals(frame.index[-7:]), symbol
    chart = tmp_path / "chart.png"
    done = run(path, "--by", "symbol", "--plot", chart, "--last", "60", "--start", "2025-06-01",
               "-o", tmp_path / "out.csv")
    assert done.returncode == 0, done.stderr
    assert png_size(chart) == tuple(int(d * cli.CHART_DPI) for d in cli.CHART_SIZE)


def test_a_failing_write_leaves_no_file(tmp_path):
    chart = tmp_path / "chart.png"
    done = run(SAMPLE, "--plot", chart, "-o", tmp_path / "no-such-folder" / "out.csv")
    assert done.returncode == 2 and done.stderr.count("\n") == 1
    assert list(tmp_path.iterdir()) == []


def closes_with_gaps(tmp_path, gaps, rows=300):
    closes = pd.read_csv(SAMPLE)
    closes = pd.concat([closes] * (rows // len(closes) + 1), ignore_index=True).iloc[:rows]
    closes.loc[gaps, "close"] = np.nan  # empty cells in the CSV
    path = tmp_path / "gaps.csv"
    closes.to_csv(path, index=False)
    return path, closes["close"]


@pytest.mark.parametrize("gaps, words", [
    ([48], ["1 missing value (data row 49)",
            "every average after the first missing value is NaN (252 of 300)", "--skipna"]),
    ([4, 9], ["2 missing values (data rows 5 and 10)", "2 of 300 averages are NaN",
              "--skipna"]),  # in the warm-up: only their own rows
    (list(range(100, 130)), ["30 missing values (data rows 101, 102, 103, 104, 105, 106, 107, "
                             "108 and 22 more)"]),
])
@missing_ok
def test_missing_values_are_named_on_stderr(tmp_path, gaps, words):
    path, closes = closes_with_gaps(tmp_path, gaps)
    out = tmp_path / "out.csv"
    done = run(path, "-o", out)
    assert done.returncode == 0 and done.stderr.count("\n") == 1, done.stderr
    for w in words:
        assert w in done.stderr, done.stderr
    got = pd.read_csv(out)["close_average"].to_numpy(np.float32)
    assert_bits(got, quendral.average(closes, 14, 9, 2.0).to_numpy().view(np.uint32))


def test_skipna_leaves_missing_values_out(tmp_path):
    path, closes = closes_with_gaps(tmp_path, [48, 200, 201])
    out = tmp_path / "out.csv"
    done = run(path, "--skipna", "-o", out)
    assert done.returncode == 0, done.stderr
    assert "3 missing values (data rows 49, 201 and 202): left out (--skipna)" in done.stderr
    got = pd.read_csv(out)
    kept = closes.notna().to_numpy()
    for name, multiplier in (("close_average", 2.0), ("close_ema", 0.0)):
        expected = np.full(len(closes), np.nan, np.float32)
        expected[kept] = quendral.average(closes[kept], 14, 9, multiplier)
        assert_bits(got[name].to_numpy(np.float32), expected.view(np.uint32), name)


@pytest.mark.parametrize("umask, mode", [(0o022, 0o644), (0o027, 0o640), (0o002, 0o664)])
def test_files_written_honour_the_umask(tmp_path, umask, mode):
    out, chart = tmp_path / "out.csv", tmp_path / "chart.svg"
    done = subprocess.run([sys.executable, "-m", "quendral", str(SAMPLE), "-o", str(out),
                           "--plot", str(chart)], capture_output=True, text=True,
                          preexec_fn=lambda: os.umask(umask))
    assert done.returncode == 0, done.stderr
    assert (out.stat().st_mode & 0o777, chart.stat().st_mode & 0o777) == (mode, mode)


def test_a_reader_that_goes_away_ends_it_quietly(tmp_path):
    # Far more than a pipe holds, so that the writer meets the closed end.
    path, _ = closes_with_gaps(tmp_path, [], rows=40000)
    child = subprocess.Popen([sys.executable, "-m", "quendral", str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert child.stdout is not None and child.stderr is not None
    assert child.stdout.readline().startswith(b"date,close")
    child.stdout.close()
    error = child.stderr.read()
    child.wait(timeout=60)
    assert error == b""
    assert child.returncode == -signal.SIGPIPE
