// average and sweep over one instance of the module. Every argument is
// checked before anything is written, in the module's memory or in an `out`
// array; the module's own checks then never refuse a call.
import { Scratch, align } from './module.js';
import { streamClass } from './stream.js';

const INT_MAX = 2147483647;

export function bind(exports) {
  const scratch = new Scratch(exports);
  const { Quendral, QuendralSweep } = exports;

  function average(values, period, rsPeriod, multiplier, options) {
    const n = seriesLength(values, 'values');
    checkPeriod(period, 'period');
    checkPeriod(rsPeriod, 'rsPeriod');
    checkNumber(multiplier, 'multiplier');
    const { out } = checkOptions(options, n, 'values.length', n);
    const result = out ?? new Float32Array(n);
    if (n === 0) return result;

    // An out sharing values' memory: the call sees the two arrays as they lie
    // in it, in place or a few values apart, and gives what the C call gives
    // on the same memory (it reads input[i - 1] after writing output[i - 1]).
    if (values instanceof Float32Array && values.buffer === result.buffer && overlaps(values, result)) {
      const start = Math.min(values.byteOffset, result.byteOffset);
      const end = Math.max(values.byteOffset + values.byteLength, result.byteOffset + result.byteLength);
      const base = scratch.reserve(end - start, 'values');
      scratch.bytes(base, end - start).set(new Uint8Array(values.buffer, start, end - start));
      const input = base + values.byteOffset - start, output = base + result.byteOffset - start;
      Quendral(input, period, rsPeriod, multiplier, n, output);
      result.set(scratch.floats(output, n));
      return result;
    }

    const input = scratch.reserve(align(4 * n) + 4 * n, 'values');
    const output = input + align(4 * n);
    // Float64Array and numbers: rounded to the nearest float, as C's
    // conversion rounds them.
    scratch.floats(input, n).set(values);
    Quendral(input, period, rsPeriod, multiplier, n, output);
    result.set(scratch.floats(output, n));
    return result;
  }

  function sweep(values, periods, rsPeriods, multipliers, options) {
    const n = seriesLength(values, 'values');
    const sets = parameterLength(periods, 'periods');
    parameterLength(rsPeriods, 'rsPeriods');
    parameterLength(multipliers, 'multipliers');
    for (const [array, name] of [[rsPeriods, 'rsPeriods'], [multipliers, 'multipliers']]) {
      if (array.length !== sets) {
        throw new RangeError(`${name} has ${array.length} sets and periods ${sets}: one of each per set`);
      }
    }
    for (let k = 0; k < sets; ++k) {
      checkPeriod(periods[k], `periods[${k}]`);
      checkPeriod(rsPeriods[k], `rsPeriods[${k}]`);
      checkNumber(multipliers[k], `multipliers[${k}]`);
    }
    const cells = n * sets;
    const { out } = checkOptions(options, cells, 'values.length * periods.length', n);
    const result = out ?? new Float32Array(cells);
    if (cells === 0) return result;

    const setBytes = align(4 * sets);
    const input = scratch.reserve(align(4 * n) + 3 * setBytes + 4 * cells, 'the sweep');
    const p = input + align(4 * n), r = p + setBytes, m = r + setBytes, rows = m + setBytes;
    scratch.floats(input, n).set(values);
    scratch.ints(p, sets).set(periods);
    scratch.ints(r, sets).set(rsPeriods);
    scratch.floats(m, sets).set(multipliers);
    const written = QuendralSweep(input, n, p, r, m, sets, rows);
    if (written !== sets) throw new Error(`quendral: the module's sweep wrote ${written} of ${sets} rows`);
    result.set(scratch.floats(rows, cells));
    return result;
  }

  // The states live in JavaScript between calls (stream.js), copied into
  // the same scratch for each call, so that the scratch stays one call's.
  const Stream = streamClass(exports, scratch);

  return { average, sweep, Stream };
}

function overlaps(a, b) {
  return a.byteOffset < b.byteOffset + b.byteLength && b.byteOffset < a.byteOffset + a.byteLength;
}

// What a value is, for the messages.
export function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `an array of length ${value.length}`;
  if (ArrayBuffer.isView(value)) return `${value.constructor.name}(${value.length ?? value.byteLength})`;
  switch (typeof value) {
    case 'string': return JSON.stringify(value);
    case 'number': return Object.is(value, -0) ? '-0' : String(value);
    case 'bigint': return `${value}n`;
    case 'undefined': case 'boolean': return String(value);
    case 'function': return 'a function';
    default: return value.constructor && value.constructor.name ? `a ${value.constructor.name}` : 'an object';
  }
}

export function seriesLength(values, name) {
  if (values instanceof Float32Array || values instanceof Float64Array) {
    checkCount(values.length, name);
    return values.length;
  }
  if (!Array.isArray(values)) {
    throw new TypeError(`${name} must be a Float32Array, a Float64Array or an array of numbers, not ${describe(values)}`);
  }
  for (let i = 0; i < values.length; ++i) {
    if (typeof values[i] !== 'number') {
      throw new TypeError(`${name}[${i}] must be a number, not ${describe(values[i])}`);
    }
  }
  checkCount(values.length, name);
  return values.length;
}

function checkCount(length, name) {
  if (length > INT_MAX) throw new RangeError(`${name} has ${length} values, more than ${INT_MAX}`);
}

// The parameters of a sweep's sets: an array of numbers or a typed array of
// numbers; each value is checked on its own.
function parameterLength(array, name) {
  const numeric = ArrayBuffer.isView(array) && !(array instanceof DataView) &&
                  !(array instanceof BigInt64Array) && !(array instanceof BigUint64Array);
  if (!Array.isArray(array) && !numeric) {
    throw new TypeError(`${name} must be an array of numbers or a typed array, not ${describe(array)}`);
  }
  return array.length;
}

export function checkPeriod(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${describe(value)}`);
  if (!Number.isInteger(value) || value < 0 || value > INT_MAX) {
    throw new RangeError(`${name} must be a whole number from 0 to ${INT_MAX}, not ${describe(value)}`);
  }
}

// Any number, rounded to the nearest float as the C call's float argument:
// NaN and the infinities too, which the definition carries through.
export function checkNumber(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${describe(value)}`);
}

export function checkOptions(options, length, what, n) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (key !== 'out') throw new TypeError(`unknown option ${JSON.stringify(key)} (there is out)`);
  }
  const { out } = options;
  if (out === undefined) return {};
  if (!(out instanceof Float32Array)) {
    throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  }
  if (out.length !== length) {
    throw new RangeError(`out has ${out.length} values, not ${what} (${length})`);
  }
  return { out };
}
