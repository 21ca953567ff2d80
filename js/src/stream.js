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
import { seriesLength, checkPeriod, checkMultiplier } from './api.js';
import { describe, optionsOf, checkOut } from './options.js';

export const STATE_SIZE = 96;
const INT_MAX = 2147483647;

// The constructor's first argument from fromBytes: states taken as they are.
const adopt = Symbol('adopt');

export function streamClass(exports, scratch) {
  const { QuendralStreamStart, QuendralStreamPush, QuendralStreamAmend, QuendralStreamFeed } = exports;

  // The states of `stream` in the scratch at `base`, for one call.
  function stage(states, base) {
    scratch.bytes(base, states.length).set(states);
  }

  class Stream {
    #states;
    #symbols;

    constructor(symbols, period, rsPeriod, multiplier) {
      if (symbols === adopt) {
        this.#states = period;
        this.#symbols = period.length / STATE_SIZE;
        return;
      }
      if (typeof symbols !== 'number') throw new TypeError(`symbols must be a number, not ${describe(symbols)}`);
      if (!Number.isInteger(symbols) || symbols < 1 || symbols > INT_MAX) {
        throw new RangeError(`symbols must be a whole number from 1 to ${INT_MAX}, not ${describe(symbols)}`);
      }
      const periods = parameter(period, 'period', symbols, checkPeriod);
      const rsPeriods = parameter(rsPeriod, 'rsPeriod', symbols, checkPeriod);
      const multipliers = parameter(multiplier, 'multiplier', symbols, checkMultiplier);
      const bytes = STATE_SIZE * symbols;
      const base = scratch.reserve(bytes, 'the states');
      for (let k = 0; k < symbols; ++k) {
        if (QuendralStreamStart(base + STATE_SIZE * k, periods(k), rsPeriods(k), multipliers(k)) !== 1) {
          throw new Error(`quendral: the module's QuendralStreamStart refused ${periods(k)}, ${rsPeriods(k)}, ${multipliers(k)}`);
        }
      }
      this.#states = scratch.bytes(base, bytes).slice();
      this.#symbols = symbols;
    }

    /** The number of symbols, each with its own state. */
    get symbols() { return this.#symbols; }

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
      const out = checkOut(optionsOf(options, ['out']).out, n, 'one for each of the symbols');
      const stateBytes = align(STATE_SIZE * n), valueBytes = align(4 * n);
      const base = scratch.reserve(stateBytes + 2 * valueBytes, amend ? 'amend' : 'push');
      const input = base + stateBytes, output = input + valueBytes;
      stage(this.#states, base);
      scratch.floats(input, n).set(values);
      const call = amend ? QuendralStreamAmend : QuendralStreamPush;
      if (call(base, n, input, output) !== n) {
        if (amend) {
          // The states are the library's and were accepted before: the one
          // refusal left is a symbol with no bar yet, found one by one.
          for (let k = 0; k < n; ++k) {
            if (QuendralStreamAmend(base + STATE_SIZE * k, 1, input + 4 * k, output + 4 * k) !== 1) {
              throw new RangeError(`amend: symbol ${k} has no bar yet to amend (push or feed one first)`);
            }
          }
        }
        throw new Error(`quendral: the module's QuendralStream${amend ? 'Amend' : 'Push'} refused this stream's states`);
      }
      this.#states.set(scratch.bytes(base, STATE_SIZE * n));
      const result = out ?? new Float32Array(n);
      result.set(scratch.floats(output, n));
      return result;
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
      const { out, averages } = feedOptions(options, n * count, perSymbol);
      const result = !averages ? undefined : perSymbol ? rowsOf(new Float32Array(n * count), n, count)
                                                       : out ?? new Float32Array(n * count);
      if (count === 0) return result;

      const stateBytes = align(STATE_SIZE * n), valueBytes = align(4 * n * count);
      const base = scratch.reserve(stateBytes + (averages ? 2 : 1) * valueBytes, 'history');
      const input = base + stateBytes, output = averages ? input + valueBytes : 0;
      stage(this.#states, base);
      if (perSymbol) {
        for (let k = 0; k < n; ++k) scratch.floats(input + 4 * k * count, count).set(history[k]);
      } else {
        scratch.floats(input, n * count).set(history);
      }
      if (QuendralStreamFeed(base, n, input, count, output) !== n) {
        throw new Error(`quendral: the module's QuendralStreamFeed refused this stream's states`);
      }
      this.#states.set(scratch.bytes(base, STATE_SIZE * n));
      if (!averages) return undefined;
      if (perSymbol) {
        for (let k = 0; k < n; ++k) result[k].set(scratch.floats(output + 4 * k * count, count));
      } else {
        result.set(scratch.floats(output, n * count));
      }
      return result;
    }

    /** The C states, 96 bytes a symbol in the stream's order: a copy. */
    toBytes() { return this.#states.slice(); }

    static fromBytes(bytes) {
      let view;
      if (bytes instanceof Uint8Array) view = bytes;
      else if (bytes instanceof ArrayBuffer) view = new Uint8Array(bytes);
      else throw new TypeError(`bytes must be a Uint8Array or an ArrayBuffer (as toBytes gives), not ${describe(bytes)}`);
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
      return new Stream(adopt, view.slice());
    }
  }

  return Stream;
}

// One number for every symbol, or one per symbol: the value for symbol k.
function parameter(value, name, symbols, check) {
  if (typeof value === 'number') {
    check(value, name);
    return () => value;
  }
  const numeric = ArrayBuffer.isView(value) && !(value instanceof DataView) &&
                  !(value instanceof BigInt64Array) && !(value instanceof BigUint64Array);
  if (!Array.isArray(value) && !numeric) {
    throw new TypeError(`${name} must be a number or one per symbol (an array), not ${describe(value)}`);
  }
  if (value.length !== symbols) {
    throw new RangeError(`${name} has ${value.length} values, not one number or one for each of the ${symbols} symbols`);
  }
  for (let k = 0; k < symbols; ++k) check(value[k], `${name}[${k}]`);
  return (k) => value[k];
}

function feedOptions(options, length, perSymbol) {
  if (options === undefined) return { averages: true };
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'out' && key !== 'averages') {
      throw new TypeError(`unknown option ${JSON.stringify(key)} (there are out and averages)`);
    }
  }
  const { out, averages = true } = options;
  if (typeof averages !== 'boolean') throw new TypeError(`averages must be true or false, not ${describe(averages)}`);
  if (out === undefined) return { averages };
  if (!averages) throw new TypeError('out is for the averages, and averages is false');
  if (perSymbol) throw new TypeError('out is for a history of one array (series-major), not one array per symbol');
  if (!(out instanceof Float32Array)) throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== length) {
    throw new RangeError(`out has ${out.length} values, not history.length (${length})`);
  }
  return { out, averages };
}

// The averages of a history given one array per symbol: one array per
// symbol, views of one buffer.
function rowsOf(all, symbols, count) {
  return Array.from({ length: symbols }, (_, k) => all.subarray(k * count, (k + 1) * count));
}
