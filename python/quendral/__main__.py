"""python -m quendral: the average of a CSV column, as CSV, and a chart.

    python -m quendral FILE.csv [--column close] [--period 14] [--rs-period 9]
                       [--multiplier 2] [--skipna] [-o OUT.csv] [--plot CHART.png|.svg]

Adds two columns: COLUMN_average, the strength-weighted average, and
COLUMN_ema, the plain exponential average (multiplier 0) to compare it with.
A date or time column, when there is one, becomes the index. Missing values
are named on stderr, with what they do to the averages. Errors give one
line on stderr and exit status 2, and no output file is written. Files are
created as the umask says; when the reader of the standard output goes
away (| head), the program ends as Unix tools do, without a word.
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
    p.add_argument("--period", type=int, default=DEFAULTS["period"],
                   help="period, >= 0 (default: %(default)s)")
    p.add_argument("--rs-period", type=int, default=DEFAULTS["rs_period"],
                   help="period of the averages of rises and falls, >= 0 (default: %(default)s)")
    p.add_argument("--multiplier", type=float, default=DEFAULTS["multiplier"],
                   help="how far the strength raises the weight (default: %(default)s)")
    p.add_argument("--skipna", action="store_true",
                   help="leave missing values out of the averages (their rows stay empty); "
                        "without it every average after a missing value is NaN")
    p.add_argument("-o", "--output", metavar="OUT.csv",
                   help="where to write the CSV (default: standard output)")
    p.add_argument("--plot", metavar="CHART.png|.svg", help="draw the column and both averages")
    return p.parse_args(argv)


def read(path, column):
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
    if column not in frame.columns:
        raise Failure("%s has no column %r (it has: %s)"
                      % (path, column, ", ".join(map(str, frame.columns))))
    values = pd.to_numeric(frame[column], errors="coerce")
    bad = values.isna() & frame[column].notna()
    if bad.any():
        row = int(bad.to_numpy().argmax())
        raise Failure("%s: column %r holds %r at data row %d, not a number"
                      % (path, column, frame[column].iloc[row], row + 1))
    return frame, values


def chart(frame, column, args, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=CHART_SIZE, dpi=CHART_DPI)
    x = frame.index
    axes.plot(x, frame[column], color="0.6", linewidth=1.0, label=column)
    axes.plot(x, frame[column + "_ema"], color="tab:blue", linewidth=1.2,
              label="exponential average (multiplier 0)")
    axes.plot(x, frame[column + "_average"], color="tab:red", linewidth=1.6,
              label="strength-weighted average")
    axes.set_title("%s: strength-weighted exponential average, period %d, rsPeriod %d, "
                   "multiplier %g" % (column, args.period, args.rs_period, args.multiplier))
    axes.set_xlabel(frame.index.name if frame.index.name is not None else "row")
    axes.set_ylabel(column)
    axes.grid(True, color="0.9")
    axes.legend(loc="best")
    if hasattr(x, "to_pydatetime"):
        figure.autofmt_xdate()
    figure.tight_layout()
    figure.savefig(path, format=os.path.splitext(path)[1][1:].lower())
    plt.close(figure)


def rows_text(rows, shown=8):
    """Data rows 3, 7 and 9; or the first few and how many more."""
    rows = [str(r) for r in rows]
    if len(rows) == 1:
        return "data row " + rows[0]
    if len(rows) <= shown:
        return "data rows %s and %s" % (", ".join(rows[:-1]), rows[-1])
    return "data rows %s and %d more" % (", ".join(rows[:shown]), len(rows) - shown)


def missing_note(column, missing, averages, skipna):
    """The line for stderr about the column's missing values, or None."""
    rows = [i + 1 for i in missing.nonzero()[0]]
    if not rows:
        return None
    what = "column %r has %d missing value%s (%s)" % (column, len(rows), "" if len(rows) == 1
                                                      else "s", rows_text(rows))
    if skipna:
        return what + ": left out (--skipna), their rows' averages are empty"
    nan = averages != averages
    if nan[rows[0] - 1:].all():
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
    if args.plot and os.path.splitext(args.plot)[1].lower() not in (".png", ".svg"):
        raise Failure("--plot %s: the chart is a .png or .svg file" % args.plot)
    if args.period < 0 or args.rs_period < 0:
        raise Failure("--period and --rs-period must be 0 or more")

    import quendral

    frame, values = read(args.file, args.column)
    try:
        with warnings.catch_warnings():
            # Missing values are named below, as rows of the file.
            warnings.simplefilter("ignore", RuntimeWarning)
            average = quendral.average(values, args.period, args.rs_period, args.multiplier,
                                       skipna=args.skipna)
            frame[args.column + "_average"] = average
            frame[args.column + "_ema"] = quendral.average(values, args.period, args.rs_period,
                                                           0.0, skipna=args.skipna)
    except (TypeError, ValueError) as e:
        raise Failure(str(e))
    note = missing_note(args.column, values.isna().to_numpy(), average.to_numpy(), args.skipna)
    if note:
        print("quendral: %s" % note, file=sys.stderr)

    # Everything is computed before anything is written.
    files = []
    if args.plot:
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
