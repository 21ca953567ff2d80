// quendral: the strength-weighted exponential average, from the WebAssembly
// build of the C library, bit for bit.

/** A series: a Float32Array as is, a Float64Array or numbers rounded to the nearest float. */
export type Series = Float32Array | Float64Array | readonly number[];

/** A sweep's parameters, one value per set. */
export type Parameters = readonly number[] | Int32Array | Float32Array | Float64Array |
                         Uint8Array | Int8Array | Uint16Array | Int16Array | Uint32Array;

export interface AverageOptions {
  /** Written instead of a new array: `values.length` floats. It may be `values`
   * itself or overlap it; the result is then the C call's on the same memory. */
  out?: Float32Array;
}

export interface SweepOptions {
  /** Written instead of a new array: `values.length * periods.length` floats. */
  out?: Float32Array;
}

/**
 * The average of `values`: index 0 the earliest; indices 0 to `period` pass
 * through. `period` and `rsPeriod` are whole numbers from 0 to 2147483647;
 * `multiplier` any number, rounded to a float (0: the plain exponential
 * average). Throws TypeError or RangeError, writing nothing, for anything else.
 */
export function average(values: Series, period: number, rsPeriod: number, multiplier: number,
                        options?: AverageOptions): Float32Array;

/**
 * One row per set k, row k being `average(values, periods[k], rsPeriods[k],
 * multipliers[k])` bit for bit (NaN signs and payloads aside), all in one
 * Float32Array: row k is `result.subarray(k * values.length, (k + 1) * values.length)`.
 */
export function sweep(values: Series, periods: Parameters, rsPeriods: Parameters, multipliers: Parameters,
                      options?: SweepOptions): Float32Array;

/** The sweep's lanes in this engine: 'simd128' (two doubles) or 'scalar'. The same bits either way. */
export const lanes: 'simd128' | 'scalar';

// Stream (push, amend, feed, toBytes / fromBytes) comes with the module's
// QuendralStream exports.
