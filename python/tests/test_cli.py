"""python -m quendral on the sample CSV: the library's values, a chart, and
errors that exit 2 with one line and leave no file behind."""
import os
import signal
import struct
import subprocess
import sys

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


ERRORS = [
    ("missing file", lambda t: [t / "nope.csv"], "no such file"),
    ("missing column", lambda t: [SAMPLE, "--column", "open"], "no column 'open'"),
    ("not numbers", lambda t: [write(t, "x.csv", "date,close\n2025-01-02,1.5\n2025-01-03,abc\n")],
     "'abc' at data row 2"),
    ("not a CSV", lambda t: [write(t, "b.csv", "")], "cannot read"),
    ("bad dates", lambda t: [write(t, "d.csv", "date,close\nyesterday-ish,1\n")], "dates"),
    ("negative period", lambda t: [SAMPLE, "--period", "-1"], "--period"),
    ("chart type", lambda t: [SAMPLE, "--plot", t / "chart.jpg"], ".png or .svg"),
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
