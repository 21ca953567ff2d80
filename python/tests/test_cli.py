"""python -m quendral on the sample CSV: the library's values, a chart, and
errors that exit 2 with one line and leave no file behind."""
import os
import struct
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quendral
from quendral import __main__ as cli
from conftest import ROOT, assert_bits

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
