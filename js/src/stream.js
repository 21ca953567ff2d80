// Stream: a QuendralStream state per symbol, one bar at a time or many.
//
// The states live here, in a Uint8Array of 96 bytes a symbol, between calls;
// each call copies them into the module's scratch memory beside its values,
// runs the C call there and copies them back only when it succeeded. So the
// module keeps nothing between calls (the scratch stays one call's, and a
// stream dropped by the program is garbage like any array), and a failed
// call changes nothing. The bytes are the C library's own: what toBytes
// gives continues in Quendral.dll or libQuendralStream.so bit for bit, and
// the other way round.
import { align } from './module.js';
import { INT_MAX, seriesLength, checkPeriod, checkMultiplier, isNumberList } from './checks.js';
import { describe, optionsOf, checkOut, checkFlag, warnRoute, missingMessage, inSymbols, compact,
         spread } from './options.js';

export const STATE_SIZE = 96;

// The constructor's first argument from fromBytes: states taken as they are.
const adopt = Symbol('adopt');

// With skipna, each symbol's mark, kept beside its state (the bytes hold
// no missing value): NONE, or PUSH (its bar still forming is missing and
// not in the state: the next valid value is pushed), or REPLACE (its last
// bar was amended to a missing value, and the state still holds the bar
// before: the next valid value replaces it). A missing value gives NaN and
// leaves the state as it was, so that any sequence of calls is the plain
// average over the valid values of the final bars.
const NONE = 0, PUSH = 1, REPLACE = 2;
// What a bar does to a symbol's state under skipna: nothing, the C call's
// push or amend, or an amend of a copy that only asks whether the symbol
// has a bar to amend.
const SKIP = 0, CALL_PUSH = 1, CALL_AMEND = 2, PROBE = 3;

const WAY_OUT = '{ skipna: true } to new Stream (or Stream.fromBytes)';

export function streamClass(exports, scratch) {
  const { QuendralStreamStart, QuendralStreamPush, QuendralStreamAmend, QuendralStreamFeed } = exports;

  // The states of `stream` in the scratch at `base`, for one call.
  function stage(states, base) {
    scratch.bytes(base, states.length).set(states);
  }

  // Amend of `count` states from symbol `first` refused: the one refusal
  // left for states the library accepted before is a symbol with no bar
  // yet, found one by one (on the staged copies, which are dropped).
  function amendRefused(base, input, output, first, count) {
    for (let k = first; k < first + count; ++k) {
      if (QuendralStreamAmend(base + STATE_SIZE * k, 1, input + 4 * k, output + 4 * k) !== 1) {
        throw new RangeError(`amend: symbol ${k} has no bar yet to amend (push or feed one first)`);
      }
    }
    throw new Error(`quendral: the module's QuendralStreamAmend refused this stream's states`);
  }

  // The symbols of `floats` (series-major, `count` values a symbol) that
  // hold a NaN, and how many NaNs there are.
  function missingOf(floats, symbols, count) {
    const where = [];
    let missing = 0;
    for (let k = 0; k < symbols; ++k) {
      const here = scratch.countNaN(floats, k * count, (k + 1) * count);
      if (here > 0) where.push(k);
      missing += here;
    }
    return { where, missing };
  }

  function barOptions(options, n) {
    const { out, warn } = optionsOf(options, ['out', 'warn']);
    return { out: checkOut(out, n, 'one for each of the symbols'), warn: warnRoute(warn) };
  }

  class Stream {
    #states;
    #symbols;
    #marks; // a Uint8Array of marks with skipna, null without

    constructor(symbols, period, rsPeriod, multiplier, options) {
      if (symbols === adopt) {
        this.#states = period;
        this.#symbols = period.length / STATE_SIZE;
        this.#marks = rsPeriod ? new Uint8Array(this.#symbols) : null;
        return;
      }
      if (typeof symbols !== 'number') throw new TypeError(`symbols must be a number, not ${describe(symbols)}`);
      if (!Number.isInteger(symbols) || symbols < 1 || symbols > INT_MAX) {
        throw new RangeError(`symbols must be a whole number from 1 to ${INT_MAX}, not ${describe(symbols)}`);
      }
      const periods = parameter(period, 'period', symbols, checkPeriod);
      const rsPeriods = parameter(rsPeriod, 'rsPeriod', symbols, checkPeriod);
      const multipliers = parameter(multiplier, 'multiplier', symbols, checkMultiplier);
      const skipna = streamOptions(options);
      const bytes = STATE_SIZE * symbols;
      const base = scratch.reserve(bytes, 'the states');
      for (let k = 0; k < symbols; ++k) {
        if (QuendralStreamStart(base + STATE_SIZE * k, periods(k), rsPeriods(k), multipliers(k)) !== 1) {
          throw new Error(`quendral: the module's QuendralStreamStart refused ${periods(k)}, ${rsPeriods(k)}, ${multipliers(k)}`);
        }
      }
      this.#states = scratch.bytes(base, bytes).slice();
      this.#symbols = symbols;
      this.#marks = skipna ? new Uint8Array(symbols) : null;
    }

    /** The number of symbols, each with its own state. */
    get symbols() { return this.#symbols; }

    /** Whether missing values (NaN) are left out. */
    get skipna() { return this.#marks !== null; }

    push(values, options) { return this.#bar(values, options, false); }

    amend(values, options) { return this.#bar(values, options, true); }

    #bar(values, options, amend) {
      const n = this.#symbols;
      if (typeof values === 'number' && n === 1) values = [values];
      const length = seriesLength(values, 'values');
      if (length !== n) {
        throw new RangeError(`values has ${length} values, not one for each of the ${n} symbols` +
                             (n === 1 ? ' (or one number)' : ''));
      }
      const { out, warn } = barOptions(options, n);
      const stateBytes = align(STATE_SIZE * n), valueBytes = align(4 * n);
      const base = scratch.reserve(stateBytes + 2 * valueBytes, amend ? 'amend' : 'push');
      const input = base + stateBytes, output = input + valueBytes;
      stage(this.#states, base);
      const bar = scratch.floats(input, n);
      bar.set(values);
      const marks = this.#marks;
      const missing = marks || warn ? scratch.countNaN(bar) : 0;
      let message = null, next = null;
      if (marks && (missing > 0 || marks.some((mark) => mark !== NONE))) {
        next = this.#skipping(bar, base, input, output, amend);
      } else {
        const call = amend ? QuendralStreamAmend : QuendralStreamPush;
        if (call(base, n, input, output) !== n) {
          if (amend) amendRefused(base, input, output, 0, n);
          throw new Error(`quendral: the module's QuendralStreamPush refused this stream's states`);
        }
        if (missing > 0) {
          const { where } = missingOf(bar, n, 1);
          const nan = scratch.countNaN(scratch.floats(output, n));
          message = missingMessage(missing, n, inSymbols(where), nan, n, WAY_OUT);
        }
      }
      this.#states.set(scratch.bytes(base, STATE_SIZE * n));
      if (next) marks.set(next);
      const result = out ?? new Float32Array(n);
      result.set(scratch.floats(output, n));
      if (message) warn(message);
      return result;
    }

    // A bar under skipna, on the staged states: each symbol's C call by its
    // mark and value, runs of neighbours with the same call in one; NaN out
    // for a missing value. The marks after it, or a RangeError with nothing
    // changed.
    #skipping(bar, base, input, output, amend) {
      const n = this.#symbols, marks = this.#marks, next = new Uint8Array(n), actions = new Uint8Array(n);
      for (let k = 0; k < n; ++k) {
        const mark = marks[k];
        if (bar[k] === bar[k]) {
          actions[k] = mark === PUSH ? CALL_PUSH : mark === REPLACE || amend ? CALL_AMEND : CALL_PUSH;
        } else if (amend && mark === NONE) {
          actions[k] = PROBE;
          next[k] = REPLACE;
        } else {
          next[k] = mark === NONE ? PUSH : mark;
        }
      }
      for (let k = 0; k < n;) {
        const action = actions[k], amends = action === CALL_AMEND || action === PROBE;
        let end = k + 1;
        while (end < n && (amends ? actions[end] === CALL_AMEND || actions[end] === PROBE : actions[end] === action)) ++end;
        const at = base + STATE_SIZE * k, count = end - k;
        if (amends) {
          if (QuendralStreamAmend(at, count, input + 4 * k, output + 4 * k) !== count) amendRefused(base, input, output, k, count);
        } else if (action === CALL_PUSH) {
          if (QuendralStreamPush(at, count, input + 4 * k, output + 4 * k) !== count) {
            throw new Error(`quendral: the module's QuendralStreamPush refused this stream's states`);
          }
        }
        k = end;
      }
      const averages = scratch.floats(output, n), states = scratch.bytes(base, STATE_SIZE * n);
      for (let k = 0; k < n; ++k) {
        if (actions[k] === SKIP || actions[k] === PROBE) averages[k] = NaN;
        if (actions[k] === PROBE) states.set(this.#states.subarray(STATE_SIZE * k, STATE_SIZE * (k + 1)), STATE_SIZE * k);
      }
      return next;
    }

    feed(history, options) {
      const n = this.#symbols;
      const perSymbol = Array.isArray(history) && history.length > 0 && typeof history[0] !== 'number';
      let count;
      if (perSymbol) {
        if (history.length !== n) {
          throw new RangeError(`history has ${history.length} series, not one for each of the ${n} symbols`);
        }
        count = seriesLength(history[0], 'history[0]');
        for (let k = 1; k < n; ++k) {
          const length = seriesLength(history[k], `history[${k}]`);
          if (length !== count) {
            throw new RangeError(`history[${k}] has ${length} bars and history[0] ${count}: the same for every symbol`);
          }
        }
      } else {
        const length = seriesLength(history, 'history');
        if (length % n !== 0) {
          throw new RangeError(`history has ${length} values, not a whole number of bars for each of the ${n} symbols`);
        }
        count = length / n;
        if (count > INT_MAX) throw new RangeError(`history has ${count} bars a symbol, more than ${INT_MAX}`);
      }
      const { out, averages, warn } = feedOptions(options, n * count, perSymbol);
      const result = !averages ? undefined : perSymbol ? rowsOf(new Float32Array(n * count), n, count)
                                                       : out ?? new Float32Array(n * count);
      if (count === 0) return result;

      const stateBytes = align(STATE_SIZE * n), valueBytes = align(4 * n * count);
      const base = scratch.reserve(stateBytes + (averages ? 2 : 1) * valueBytes, 'history');
      const input = base + stateBytes;
      let output = averages ? input + valueBytes : 0;
      stage(this.#states, base);
      if (perSymbol) {
        for (let k = 0; k < n; ++k) scratch.floats(input + 4 * k * count, count).set(history[k]);
      } else {
        scratch.floats(input, n * count).set(history);
      }
      const marks = this.#marks;
      const missing = marks || warn ? scratch.countNaN(scratch.floats(input, n * count)) : 0;
      const skipping = marks && (missing > 0 || marks.some((mark) => mark !== NONE));
      let message = null, next = null;
      if (missing > 0 || skipping) {
        // Room for the averages after all (the warning counts their NaNs,
        // and skipna spreads them), and under skipna for the valid values.
        // Growing the memory keeps its bytes.
        output = input + valueBytes;
        scratch.reserve(stateBytes + (skipping ? 3 : 2) * valueBytes, 'history');
      }
      if (skipping) {
        next = this.#feedSkipping(base, input, output, output + valueBytes, count);
      } else {
        if (QuendralStreamFeed(base, n, input, count, output) !== n) {
          throw new Error(`quendral: the module's QuendralStreamFeed refused this stream's states`);
        }
        if (missing > 0) {
          const { where } = missingOf(scratch.floats(input, n * count), n, count);
          message = missingMessage(missing, n * count, inSymbols(where), scratch.countNaN(scratch.floats(output, n * count)),
                                   n * count, WAY_OUT);
        }
      }
      this.#states.set(scratch.bytes(base, STATE_SIZE * n));
      if (next) marks.set(next);
      if (averages) {
        if (perSymbol) {
          for (let k = 0; k < n; ++k) result[k].set(scratch.floats(output + 4 * k * count, count));
        } else {
          result.set(scratch.floats(output, n * count));
        }
      }
      if (message) warn(message);
      return result;
    }

    // A feed under skipna, on the staged states: the symbols with neither a
    // missing value nor a void last bar in runs of one Feed (the lanes),
    // each other alone over its valid values, compacted into `work` and
    // their averages spread back to their places. The marks after it.
    #feedSkipping(base, input, output, work, count) {
      const n = this.#symbols, marks = this.#marks, next = new Uint8Array(n);
      const inputs = scratch.floats(input, n * count), outputs = scratch.floats(output, n * count);
      const kept = scratch.floats(work, n * count);
      const clean = (k) => marks[k] !== REPLACE && scratch.countNaN(inputs, k * count, (k + 1) * count) === 0;
      for (let k = 0; k < n;) {
        if (clean(k)) {
          let end = k + 1;
          while (end < n && clean(end)) ++end;
          feedStates(base + STATE_SIZE * k, end - k, input + 4 * k * count, count, output + 4 * k * count);
          k = end;
          continue;
        }
        const at = k * count, series = inputs.subarray(at, at + count);
        const valid = compact(series, kept.subarray(at, at + count));
        // A void last bar is replaced by the first valid value.
        const first = marks[k] === REPLACE && valid > 0 ? 1 : 0;
        if (first) amendStates(base + STATE_SIZE * k, work + 4 * at, output + 4 * at);
        if (valid > first) {
          feedStates(base + STATE_SIZE * k, 1, work + 4 * (at + first), valid - first, output + 4 * (at + first));
        }
        spread(series, valid, outputs, at, at);
        const last = series[count - 1];
        next[k] = last === last ? NONE : valid > 0 || marks[k] === NONE ? PUSH : marks[k];
        k += 1;
      }
      return next;
    }

    /** The C states, 96 bytes a symbol in the stream's order: a copy. With
     * skipna, a RangeError while a symbol's last bar is amended to a missing
     * value (its bytes still hold the bar before). */
    toBytes() {
      const void_ = [];
      this.#marks?.forEach((mark, k) => { if (mark === REPLACE) void_.push(k); });
      if (void_.length > 0) {
        throw new RangeError(`toBytes: the last bar ${inSymbols(void_).replace(/^in /, 'of ')} was amended to a missing ` +
                             `value, which the bytes cannot hold: push the next bar first`);
      }
      return this.#states.slice();
    }

    static fromBytes(bytes, options) {
      let view;
      if (bytes instanceof Uint8Array) view = bytes;
      else if (isBuffer(bytes)) view = new Uint8Array(bytes);
      else {
        throw new TypeError('bytes must be a Uint8Array, an ArrayBuffer or a SharedArrayBuffer (as toBytes gives), ' +
                            `not ${describe(bytes)}`);
      }
      const skipna = streamOptions(options);
      if (view.length === 0 || view.length % STATE_SIZE !== 0) {
        throw new RangeError(`bytes must be whole states of ${STATE_SIZE} bytes, not ${view.length} bytes`);
      }
      const n = view.length / STATE_SIZE;
      if (n > INT_MAX) throw new RangeError(`bytes hold ${n} states, more than ${INT_MAX}`);
      // The library's own check of every state: one bar fed to a copy, which
      // it refuses, writing nothing, if any block is not a state.
      const stateBytes = align(STATE_SIZE * n);
      const base = scratch.reserve(stateBytes + align(4 * n), 'bytes');
      const input = base + stateBytes;
      scratch.bytes(base, STATE_SIZE * n).set(view);
      scratch.floats(input, n).fill(0);
      if (QuendralStreamFeed(base, n, input, 1, 0) !== n) {
        scratch.bytes(base, STATE_SIZE * n).set(view);
        for (let k = 0; k < n; ++k) {
          if (QuendralStreamFeed(base + STATE_SIZE * k, 1, input, 1, 0) !== 1) {
            throw new RangeError(`bytes: state ${k} (bytes ${STATE_SIZE * k} to ${STATE_SIZE * (k + 1) - 1}) is not a ` +
                                 `state of this library's layout (QuendralStream, ${STATE_SIZE} bytes a state)`);
          }
        }
        throw new RangeError(`bytes are not states of this library's layout`);
      }
      return new Stream(adopt, view.slice(), skipna);
    }
  }

  function feedStates(states, symbols, inputs, count, outputs) {
    if (QuendralStreamFeed(states, symbols, inputs, count, outputs) !== symbols) {
      throw new Error(`quendral: the module's QuendralStreamFeed refused this stream's states`);
    }
  }

  function amendStates(states, value, output) {
    if (QuendralStreamAmend(states, 1, value, output) !== 1) {
      throw new Error(`quendral: the module's QuendralStreamAmend refused this stream's states`);
    }
  }

  return Stream;
}

const isBuffer = (value) => value instanceof ArrayBuffer ||
                            (typeof SharedArrayBuffer === 'function' && value instanceof SharedArrayBuffer);

function streamOptions(options) {
  return checkFlag(optionsOf(options, ['skipna']).skipna, 'skipna');
}

// One number for every symbol, or one per symbol: the value for symbol k.
function parameter(value, name, symbols, check) {
  if (typeof value === 'number') {
    check(value, name);
    return () => value;
  }
  if (!isNumberList(value)) {
    throw new TypeError(`${name} must be a number or one per symbol (an array), not ${describe(value)}`);
  }
  if (value.length !== symbols) {
    throw new RangeError(`${name} has ${value.length} values, not one number or one for each of the ${symbols} symbols`);
  }
  for (let k = 0; k < symbols; ++k) check(value[k], `${name}[${k}]`);
  return (k) => value[k];
}

function feedOptions(options, length, perSymbol) {
  const { out, averages = true, warn } = optionsOf(options, ['out', 'averages', 'warn']);
  if (typeof averages !== 'boolean') throw new TypeError(`averages must be true or false, not ${describe(averages)}`);
  const route = warnRoute(warn);
  if (out === undefined) return { averages, warn: route };
  if (!averages) throw new TypeError('out is for the averages, and averages is false');
  if (perSymbol) throw new TypeError('out is for a history of one array (series-major), not one array per symbol');
  return { out: checkOut(out, length, 'history.length'), averages, warn: route };
}

// The averages of a history given one array per symbol: one array per
// symbol, views of one buffer.
function rowsOf(all, symbols, count) {
  return Array.from({ length: symbols }, (_, k) => all.subarray(k * count, (k + 1) * count));
}
