// The checks of the calls' arguments, which api.js and stream.js share:
// each throws a TypeError or RangeError naming the argument, before
// anything is written in the module's memory or in an `out` array.
import { describe } from './options.js';

// The C calls take their counts and periods as int.
export const INT_MAX = 2147483647;

// The largest finite float: a finite multiplier beyond it would reach the
// C call as an infinity.
const FLT_MAX = 3.4028234663852886e38;

// A series: a Float32Array, a Float64Array or an array of numbers, of at
// most INT_MAX values; its length.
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

export function checkPeriod(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${describe(value)}`);
  if (!Number.isInteger(value) || value < 0 || value > INT_MAX) {
    throw new RangeError(`${name} must be a whole number from 0 to ${INT_MAX}, not ${describe(value)}`);
  }
}

// Any number the C call's float holds, rounded to the nearest float: the
// infinities too, which the definition carries through; not NaN, which
// makes every average past the warm-up NaN, nor a finite number the float
// would hold as an infinity.
export function checkMultiplier(value, name) {
  if (typeof value !== 'number') throw new TypeError(`${name} must be a number, not ${describe(value)}`);
  if (Number.isNaN(value)) throw new RangeError(`${name} must be a number, not NaN`);
  if (Number.isFinite(value) && Math.abs(value) > FLT_MAX) {
    throw new RangeError(`${name} ${value} is beyond the single-precision range (${FLT_MAX} the largest float)`);
  }
}

// Whether a parameter given as several values is a list of them: an array,
// or a typed array of numbers (not of bigints, not a DataView). Each value
// is then checked on its own.
export function isNumberList(value) {
  const numeric = ArrayBuffer.isView(value) && !(value instanceof DataView) &&
                  !(value instanceof BigInt64Array) && !(value instanceof BigUint64Array);
  return Array.isArray(value) || numeric;
}
