// average and sweep over one instance of the module. Every argument is
// checked before anything is written, in the module's memory or in an `out`
// array; the module's own checks then never refuse a call.
import { Scratch, align } from './module.js';
import { streamClass } from './stream.js';
import { INT_MAX, seriesLength, checkPeriod, checkMultiplier, isNumberList } from './checks.js';
import { describe, optionsOf, checkOut, checkFlag, checkWarmup, warnRoute, missingMessage, compact, spread,
         maskWarmup } from './options.js';

export function bind(exports) {
  const scratch = new Scratch(exports);
  const { Quendral, QuendralSweep } = exports;

  function average(values, period, rsPeriod, multiplier, options) {
    const n = seriesLength(values, 'values');
    checkPeriod(period, 'period');
    checkPeriod(rsPeriod, 'rsPeriod');
    checkMultiplier(multiplier, 'multiplier');
    const { out, warn, skipna, warmup } = seriesOptions(options, AVERAGE_OPTIONS, n, 'values.length');
    if (n === 0) return out ?? new Float32Array(0);

    // The input is copied into the module's memory before anything is
    // written, so that an `out` sharing its memory gets the same numbers.
    const span = align(4 * n);
    const input = scratch.reserve(2 * span, 'values'), output = input + span, kept = output + span;
    // Float64Array and numbers: rounded to the nearest float, as C's
    // conversion rounds them.
    let series = scratch.floats(input, n);
    series.set(values);
    const skipping = skipna && scratch.countNaN(series) > 0;
    if (skipping) {
      // Room for the valid values too (growing the memory keeps its bytes
      // and detaches the views).
      scratch.reserve(3 * span, 'values');
      series = scratch.floats(input, n);
      const count = compact(series, scratch.floats(kept, n));
      if (count > 0) Quendral(kept, period, rsPeriod, multiplier, count, output);
      spread(series, count, scratch.floats(output, n), 0, 0);
    } else {
      Quendral(input, period, rsPeriod, multiplier, n, output);
    }
    const averages = scratch.floats(output, n);
    const message = warn && !skipna ? missingWarning(series, averages) : null;
    if (warmup) maskWarmup(averages, period, skipping ? series : null);
    const result = delivered(averages, out);
    if (message) warn(message);
    return result;
  }

  function sweep(values, periods, rsPeriods, multipliers, options) {
    const n = seriesLength(values, 'values');
    const p = parameterValues(periods, 'periods', checkPeriod);
    const r = parameterValues(rsPeriods, 'rsPeriods', checkPeriod);
    const m = parameterValues(multipliers, 'multipliers', checkMultiplier);
    const grid = options?.grid === undefined || checkFlag(options.grid, 'grid');
    const sets = grid ? p.length * r.length * m.length : pairedLength(p, r, m);
    if (sets > INT_MAX) throw new RangeError(`the sweep has ${sets} sets, more than ${INT_MAX}`);
    const cells = n * sets;
    const { out, warn, skipna, warmup } = seriesOptions(options, SWEEP_OPTIONS, cells, 'values.length times the sets');
    if (cells === 0) return out ?? new Float32Array(0);

    const span = align(4 * n), setBytes = align(4 * sets);
    const need = span + 3 * setBytes + 4 * cells;
    const input = scratch.reserve(need, 'the sweep');
    const pp = input + span, rr = pp + setBytes, mm = rr + setBytes, rows = mm + setBytes, kept = rows + align(4 * cells);
    let series = scratch.floats(input, n);
    series.set(values);
    const setPeriods = scratch.ints(pp, sets), setRsPeriods = scratch.ints(rr, sets), setMultipliers = scratch.floats(mm, sets);
    if (grid) {
      // Period outermost, then rsPeriod, then multiplier: set k is row k.
      let k = 0;
      for (let i = 0; i < p.length; ++i) {
        for (let j = 0; j < r.length; ++j) {
          for (let l = 0; l < m.length; ++l, ++k) {
            setPeriods[k] = p[i];
            setRsPeriods[k] = r[j];
            setMultipliers[k] = m[l];
          }
        }
      }
    } else {
      for (let k = 0; k < sets; ++k) {
        setPeriods[k] = p[p.length === 1 ? 0 : k];
        setRsPeriods[k] = r[r.length === 1 ? 0 : k];
        setMultipliers[k] = m[m.length === 1 ? 0 : k];
      }
    }
    const skipping = skipna && scratch.countNaN(series) > 0;
    if (skipping) {
      // The sweep over the valid values, its rows spread from the last, each
      // to the places of those values in its own row.
      scratch.reserve(kept - input + span, 'the sweep');
      series = scratch.floats(input, n);
      const count = compact(series, scratch.floats(kept, n));
      if (count > 0) sweepRows(kept, count, pp, rr, mm, sets, rows);
      const all = scratch.floats(rows, cells);
      for (let k = sets - 1; k >= 0; --k) spread(series, count, all, k * count, k * n);
    } else {
      sweepRows(input, n, pp, rr, mm, sets, rows);
    }
    const all = scratch.floats(rows, cells);
    const message = warn && !skipna ? missingWarning(series, all) : null;
    if (warmup) {
      const periodOf = scratch.ints(pp, sets);
      for (let k = 0; k < sets; ++k) {
        maskWarmup(all.subarray(k * n, (k + 1) * n), periodOf[k], skipping ? series : null);
      }
    }
    const result = delivered(all, out);
    if (message) warn(message);
    return result;
  }

  // The warning of a call over `series` that leaves no value out, or null.
  // An average is NaN wherever its value is (past the warm-up as in it), so
  // the values are counted only when some of the `averages` are NaN.
  function missingWarning(series, averages) {
    const nan = scratch.countNaN(averages);
    const missing = nan > 0 ? scratch.countNaN(series) : 0;
    return missing > 0 ? missingMessage(missing, series.length, 'in values', nan, averages.length, '{ skipna: true }')
                       : null;
  }

  function sweepRows(input, n, p, r, m, sets, rows) {
    const written = QuendralSweep(input, n, p, r, m, sets, rows);
    if (written !== sets) throw new Error(`quendral: the module's sweep wrote ${written} of ${sets} rows`);
  }

  // The states live in JavaScript between calls (stream.js), copied into
  // the same scratch for each call, so that the scratch stays one call's.
  const Stream = streamClass(exports, scratch);

  return { average, sweep, Stream };
}

// The averages, in the module's memory, copied into `out`, or into a new
// array made as their copy (not zeroed first, as new Float32Array(n) is).
function delivered(averages, out) {
  if (!out) return new Float32Array(averages);
  out.set(averages);
  return out;
}

const AVERAGE_OPTIONS = ['out', 'warn', 'skipna', 'warmup'];
const SWEEP_OPTIONS = [...AVERAGE_OPTIONS, 'grid'];

function seriesOptions(options, keys, length, what) {
  const { out, warn, skipna, warmup } = optionsOf(options, keys);
  return { out: checkOut(out, length, what), warn: warnRoute(warn), skipna: checkFlag(skipna, 'skipna'),
           warmup: checkWarmup(warmup) };
}

// A sweep's parameter: a number (one value) or an array of numbers or a
// typed array of numbers, each value checked on its own.
function parameterValues(value, name, check) {
  if (typeof value === 'number') {
    check(value, name);
    return [value];
  }
  if (!isNumberList(value)) {
    throw new TypeError(`${name} must be a number, an array of numbers or a typed array, not ${describe(value)}`);
  }
  for (let k = 0; k < value.length; ++k) check(value[k], `${name}[${k}]`);
  return value;
}

const lengthsOf = (lists) => `${lists.slice(0, -1).map((l) => l.length).join(', ')} and ${lists.at(-1).length}`;

// The sets of `{ grid: false }`: element by element, one value stretched.
function pairedLength(...lists) {
  const lengths = new Set(lists.map((list) => list.length).filter((length) => length !== 1));
  if (lengths.size > 1) {
    throw new RangeError('with { grid: false } the sets are paired element by element: periods, rsPeriods and ' +
                         `multipliers must have one length (or be one number), not lengths ${lengthsOf(lists)}`);
  }
  return lengths.size === 0 ? 1 : [...lengths][0];
}
