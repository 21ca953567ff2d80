"""python -m quendral: the average of a CSV column, as CSV, and a chart.

    python -m quendral FILE.csv [--column close] [--by SYMBOL] [--period 14]
                       [--rs-period 9] [--multiplier 2] [--skipna] [--warmup pass|nan]
                       [-o OUT.csv] [--plot CHART.png|.svg] [--last N] [--start DATE]

Adds two columns: COLUMN_average, the strength-weighted average, and
COLUMN_ema, the plain exponential average (multiplier 0) to compare it with.
A date or time column, when there is one, becomes the index. With --by, one
average per symbol, each over its rows in time order, the rows kept in the
file's order (quendral.average_by); without it a file with a text column
other than the date is refused, since its rows would be averaged as one
series. Missing values are named on stderr, with what they do to the
averages (the exit status stays 0), and so are periods of 0. The chart draws
the column and both averages (with --by, each symbol's), notes when the
averages end at a missing value; as SVG it is the same file, byte for byte,
for the same input. Errors give one line on stderr and exit status 2, and no
output file is written. Files are created as the umask says; when the reader
of the standard output goes away (| head), the program ends as Unix tools
do, without a word.
"""
import argparse
import os
import secrets
import signal
import sys
import warnings

DEFAULTS = {"column": "close", "period": 14, "rs_period": 9, "multiplier": 2.0}
TIME_COLUMNS = ("date", "datetime", "time", "timestamp")
CHART_SIZE = (10.0, 5.0)  # inches, at 100 dpi: 1000 x 500 pixels
CHART_DPI = 100


class Failure(Exception):
    """One line for stderr."""


def parse(argv):
    p = argparse.ArgumentParser(
        prog="python -m quendral",
        description="Adds the strength-weighted exponential average of a CSV column "
                    "(and the plain one, multiplier 0) as new columns.")
    p.add_argument("file", metavar="FILE.csv", help="CSV file with a header row")
    p.add_argument("--column", default=DEFAULTS["column"],
                   help="the column to average (default: %(default)s)")
    p.add_argument("--by", metavar="COLUMN",
                   help="the column naming the symbol: one average per symbol, each over its "
                        "rows in time order (the file needs a date or time column)")
    p.add_argument("--period", type=int, default=DEFAULTS["period"],
                   help="period, >= 0 (default: %(default)s)")
    p.add_argument("--rs-period", type=int, default=DEFAULTS["rs_period"],
                   help="period of the averages of rises and falls, >= 0 (default: %(default)s)")
    p.add_argument("--multiplier", type=float, default=DEFAULTS["multiplier"],
                   help="how far the strength raises the weight (default: %(default)s)")
    p.add_argument("--skipna", action="store_true",
                   help="leave missing values out of the averages (their rows stay empty); "
                        "without it every average after a missing value is NaN")
    p.add_argument("--warmup", choices=("pass", "nan"), default="pass",
                   help="pass: the first period + 1 rows pass the input through, as the "
                        "library does (default); nan: leave them empty")
    p.add_argument("-o", "--output", metavar="OUT.csv",
                   help="where to write the CSV (default: standard output)")
    p.add_argument("--plot", metavar="CHART.png|.svg", help="draw the column and both averages")
    p.add_argument("--last", type=int, metavar="N",
                   help="chart only the last N rows (of each symbol with --by); the averages "
                        "are those over the whole file")
    p.add_argument("--start", metavar="DATE", help="chart only the rows from DATE on")
    return p.parse_args(argv)


def check(args):
    """The arguments' own errors, before the file is read; the warnings
    they call for, as lines for stderr."""
    from quendral import _arguments

    if args.plot and os.path.splitext(args.plot)[1].lower() not in (".png", ".svg"):
        raise Failure("--plot %s: the chart is a .png or .svg file" % args.plot)
    if (args.last is not None or args.start is not None) and not args.plot:
        raise Failure("--last and --start choose what --plot draws: give --plot too")
    if args.last is not None and args.last < 1:
        raise Failure("--last must be 1 or more, got %d" % args.last)
    if args.period < 0 or args.rs_period < 0:
        raise Failure("--period and --rs-period must be 0 or more")
    try:
        _arguments.parameters(args.period, args.rs_period, args.multiplier)
    except (TypeError, ValueError) as e:
        raise Failure("--%s" % str(e).replace("_", "-"))
    notes = []
    for option, value, what in (("--period", args.period, "the average"),
                                ("--rs-period", args.rs_period,
                                 "the averages of rises and falls")):
        if value == 0:
            notes.append("%s 0 gives %s a weight of 2: the formula leaves its bounds "
                         "(README.md, What it computes)" % (option, what))
    return notes


def text_columns(frame, skip):
    """The columns that hold text, other than those in skip."""
    return [c for c in frame.columns if c not in skip and frame[c].dtype == object]


def read(path, column, by):
    """(the frame, its time column the index if it has one; the column as
    numbers), or a Failure naming what the file lacks."""
    import pandas as pd

    try:
        frame = pd.read_csv(path)
    except FileNotFoundError:
        raise Failure("cannot read %s: no such file" % path)
    except (OSError, UnicodeDecodeError, pd.errors.ParserError, pd.errors.EmptyDataError) as e:
        raise Failure("cannot read %s: %s" % (path, str(e).strip().splitlines()[-1]))
    time = next((c for c in frame.columns if str(c).strip().lower() in TIME_COLUMNS), None)
    if time is not None:
        try:
            frame[time] = pd.to_datetime(frame[time])
        except (ValueError, TypeError) as e:
            raise Failure("%s: column %r does not hold dates or times: %s" % (path, time, e))
        frame = frame.set_index(time)
    for name, option in ((column, ""), (by, " (--by)")):
        if name is not None and name not in frame.columns:
            raise Failure("%s has no column %r%s (it has: %s)"
                          % (path, name, option, ", ".join(map(str, frame.columns))))
    values = pd.to_numeric(frame[column], errors="coerce")
    bad = values.isna() & frame[column].notna()
    if bad.any():
        row = int(bad.to_numpy().argmax())
        raise Failure("%s: column %r holds %r at data row %d, not a number"
                      % (path, column, frame[column].iloc[row], row + 1))
    if by is None:
        texts = text_columns(frame, (column,))
        if texts:
            first = frame[texts[0]]
            row = int(first.notna().to_numpy().argmax())
            raise Failure("%s: column %r holds text (%r at data row %d): for one average per "
                          "symbol pass --by %s; without --by every row would be one series"
                          % (path, texts[0], first.iloc[row], row + 1, texts[0]))
    elif time is None:
        raise Failure("--by %s: %s has no date or time column (%s) to put each symbol's rows in "
                      "time order" % (by, path, ", ".join(TIME_COLUMNS)))
    return frame, values


def averages(frame, values, args, multiplier, warmup):
    """The column's averages, of the whole column or per symbol (--by)."""
    import quendral

    with warnings.catch_warnings():
        # Missing values are named below, as rows of the file.
        warnings.simplefilter("ignore", RuntimeWarning)
        if args.by is None:
            return quendral.average(values, args.period, args.rs_period, multiplier,
                                    skipna=args.skipna, warmup=warmup).to_numpy()
        return quendral.average_by(frame, args.by, args.column, args.period, args.rs_period,
                                   multiplier, name="average", skipna=args.skipna,
                                   warmup=warmup)["average"].to_numpy()


def chart(frame, column, args, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # The SVG's ids from a fixed salt, and no date in it: the same input
    # gives the same bytes.
    matplotlib.rcParams["svg.hashsalt"] = "quendral"
    figure, axes = plt.subplots(figsize=CHART_SIZE, dpi=CHART_DPI)
    shown = charted(frame, args)
    title = ("%s: strength-weighted exponential average, period %d, rsPeriod %d, multiplier %g"
             % (column, args.period, args.rs_period, args.multiplier))
    if args.by is None:
        x = shown.index
        axes.plot(x, shown[column], color="0.6", linewidth=1.0, label=column)
        axes.plot(x, shown[column + "_ema"], color="tab:blue", linewidth=1.2,
                  label="exponential average (multiplier 0)")
        axes.plot(x, shown[column + "_average"], color="tab:red", linewidth=1.6,
                  label="strength-weighted average")
    else:
        # Each symbol's column thin, its average in the same colour.
        for k, (symbol, rows) in enumerate(shown.groupby(args.by, sort=False)):
            colour = "C%d" % (k % 10)
            axes.plot(rows.index, rows[column], color=colour, linewidth=0.8, alpha=0.45)
            axes.plot(rows.index, rows[column + "_average"], color=colour, linewidth=1.6,
                      label="%s: strength-weighted average" % (symbol,))
        title = "%s, by %s" % (title, args.by)
    note = ending_note(frame, column, args)
    if note:
        axes.text(0.01, 0.02, note, transform=axes.transAxes, fontsize=9, color="tab:red",
                  verticalalignment="bottom")
    axes.set_title(title)
    axes.set_xlabel(frame.index.name if frame.index.name is not None else "row")
    axes.set_ylabel(column)
    axes.grid(True, color="0.9")
    axes.legend(loc="best")
    if hasattr(shown.index, "to_pydatetime"):
        figure.autofmt_xdate()
    figure.tight_layout()
    kind = os.path.splitext(path)[1][1:].lower()
    figure.savefig(path, format=kind, metadata={"Date": None} if kind == "svg" else None)
    plt.close(figure)


def charted(frame, args):
    """The rows the chart draws: with --by each symbol's in time order;
    from --start on; the last --last of them (of each symbol)."""
    import pandas as pd

    shown = frame
    if args.by is not None:
        shown = shown.sort_index(kind="stable")
    if args.start is not None:
        if not isinstance(shown.index, pd.DatetimeIndex):
            raise Failure("--start %s: the file has no date or time column (%s)"
                          % (args.start, ", ".join(TIME_COLUMNS)))
        try:
            start = pd.Timestamp(args.start)
        except ValueError:
            raise Failure("--start %s is not a date" % args.start)
        if shown.index.tz is not None and start.tz is None:
            start = start.tz_localize(shown.index.tz)
        shown = shown[shown.index >= start]
        if shown.empty:
            raise Failure("--start %s: no row is that late (the last is %s)"
                          % (args.start, frame.index.max()))
    if args.last is not None:
        shown = shown.tail(args.last) if args.by is None else \
            shown.groupby(args.by, sort=False, group_keys=False).tail(args.last)
    return shown


def ending_note(frame, column, args):
    """The chart's note when its averages end at a missing value, or None."""
    import numpy as np

    groups = [(None, frame)] if args.by is None else \
        list(frame.sort_index(kind="stable").groupby(args.by, sort=False))
    ended = []
    for symbol, rows in groups:
        averages, values = rows[column + "_average"].to_numpy(), rows[column].to_numpy()
        if len(averages) == 0 or averages[-1] == averages[-1]:
            continue
        valid = np.flatnonzero(averages == averages)
        first = valid[-1] + 1 if len(valid) else 0  # where the last run of NaNs starts
        if values[first] != values[first]:
            ended.append((symbol, rows.index[first], first))
    if not ended:
        return None
    way = "" if args.skipna else \
        "; every average after it is NaN (--skipna leaves missing values out)"
    if args.by is None:
        _, when, first = ended[0]
        if hasattr(when, "normalize"):
            where = "on %s" % (when.strftime("%Y-%m-%d") if when == when.normalize() else when)
        else:
            where = "at data row %d" % (first + 1)
        return "The averages end at a missing value: %s is missing %s%s" % (column, where, way)
    from quendral import _missing

    return "The averages of %s end at a missing value%s" % (
        _missing.listed([symbol for symbol, _, _ in ended]), way)


def rows_text(rows, shown=8):
    """Data rows 3, 7 and 9; or the first few and how many more."""
    rows = [str(r) for r in rows]
    if len(rows) == 1:
        return "data row " + rows[0]
    if len(rows) <= shown:
        return "data rows %s and %s" % (", ".join(rows[:-1]), rows[-1])
    return "data rows %s and %d more" % (", ".join(rows[:shown]), len(rows) - shown)


def missing_note(column, missing, averages, skipna, by=None):
    """The line for stderr about the column's missing values, or None;
    `averages` as the library gives them (before any warm-up's NaN)."""
    rows = [i + 1 for i in missing.nonzero()[0]]
    if not rows:
        return None
    what = "column %r has %d missing value%s (%s)" % (column, len(rows), "" if len(rows) == 1
                                                      else "s", rows_text(rows))
    if skipna:
        return what + ": left out (--skipna), their rows' averages are empty"
    nan = averages != averages
    if by is None and nan[rows[0] - 1:].all():
        return what + ": every average after the first missing value is NaN (%d of %d) " \
            "unless --skipna is given" % (int(nan.sum()), len(nan))
    return what + ": %d of %d averages are NaN unless --skipna is given" % (int(nan.sum()),
                                                                          len(nan))


def create_beside(path):
    """A new empty file in path's folder, named aside, with the mode the
    umask leaves of 0666, as any file a program creates (tempfile's are
    0600 whatever the umask)."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        temporary = os.path.join(folder, ".quendral-%s%s" % (secrets.token_hex(6),
                                                             os.path.splitext(path)[1]))
        try:
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return temporary
        except FileExistsError:
            continue


def write_all(files):
    """files: (path, write(temporary path)). Each is written beside its path
    and renamed into place only when all are written: a failure leaves no
    file, and none is ever seen half-written."""
    done = []
    try:
        for path, write in files:
            temporary = create_beside(path)
            done.append((temporary, path))
            write(temporary)
        for temporary, path in done:
            os.replace(temporary, path)
    finally:
        for temporary, _ in done:
            if os.path.exists(temporary):
                os.unlink(temporary)


def run(argv):
    args = parse(argv)
    for note in check(args):
        print("quendral: warning: %s" % note, file=sys.stderr)

    frame, values = read(args.file, args.column, args.by)
    try:
        plain = averages(frame, values, args, args.multiplier, "pass")
        note = missing_note(args.column, values.isna().to_numpy(), plain, args.skipna, args.by)
        frame[args.column + "_average"] = plain if args.warmup == "pass" else \
            averages(frame, values, args, args.multiplier, args.warmup)
        frame[args.column + "_ema"] = averages(frame, values, args, 0.0, args.warmup)
    except (TypeError, ValueError) as e:
        raise Failure(str(e))
    if note:
        print("quendral: %s" % note, file=sys.stderr)

    # Everything is computed before anything is written.
    files = []
    if args.plot:
        charted(frame, args)  # its refusals before any file is written
        files.append((args.plot, lambda p: chart(frame, args.column, args, p)))
    if args.output:
        files.append((args.output, lambda p: frame.to_csv(p)))
    write_all(files)
    if not args.output:
        frame.to_csv(sys.stdout)
        sys.stdout.flush()  # a reader gone shows here, not at exit


def main(argv=None):
    try:
        run(sys.argv[1:] if argv is None else argv)
    except BrokenPipeError:
        # The reader has gone (| head): what it did not read nobody wants.
        # Python's own last flush must find somewhere to write, and the
        # program ends as Unix tools do, by SIGPIPE.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        if hasattr(signal, "SIGPIPE"):
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.kill(os.getpid(), signal.SIGPIPE)
        return 1
    except Failure as e:
        print("quendral: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("quendral: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
