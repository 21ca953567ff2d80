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

/** A parameter of a Stream: one number for every symbol, or one per symbol. */
export type Parameter = number | Parameters;

export interface BarOptions {
  /** Written instead of a new array: one float per symbol. */
  out?: Float32Array;
}

export interface FeedOptions {
  /** Written instead of a new array, for a history of one array: `symbols * bars` floats, series-major. */
  out?: Float32Array;
  /** false: the states take the bars and no average is written or returned (a warm-up). */
  averages?: boolean;
}

/**
 * A QuendralStream state for each of `symbols` symbols, kept in JavaScript
 * between calls: the average one bar at a time (`push`, `amend`) or many bars
 * (`feed`). For a fresh stream, any split of a series into feeds and pushes
 * gives, bar for bar, `average` over the whole series, bit for bit (NaN
 * signs and payloads aside). Bad arguments throw TypeError or RangeError,
 * naming the argument and the value; no state changes then.
 */
export class Stream {
  /**
   * `symbols` a whole number from 1; each parameter one number for every
   * symbol or one per symbol (`period` and `rsPeriod` whole numbers from 0 to
   * 2147483647, `multiplier` any number, rounded to a float).
   */
  constructor(symbols: number, period: Parameter, rsPeriod: Parameter, multiplier: Parameter);

  /** The number of symbols. */
  readonly symbols: number;

  /**
   * One new bar: `values[k]` to symbol k (a number for a stream of one symbol);
   * the averages, one per symbol.
   */
  push(values: Series | number, options?: BarOptions): Float32Array;

  /**
   * The last bar again with other values (the bar still forming): the states
   * and the averages are then what one push of these values in place of the
   * last would have given. A RangeError before any bar.
   */
  amend(values: Series | number, options?: BarOptions): Float32Array;

  /**
   * Many bars for every symbol: a series-major array (symbol k's bars at
   * `k * bars` to `(k + 1) * bars`) gives its averages in one Float32Array
   * the same way; one array per symbol gives one Float32Array per symbol.
   * With `averages: false`, nothing is returned.
   */
  feed(history: Series | readonly Series[], options: { averages: false }): undefined;
  feed(history: Series, options?: FeedOptions): Float32Array;
  feed(history: readonly Series[], options?: { averages?: true }): Float32Array[];

  /** The C states, 96 bytes a symbol, as QuendralStream keeps them on every target: a copy. */
  toBytes(): Uint8Array;

  /**
   * A stream from saved states (from `toBytes`, or a C host's QuendralState
   * array), continuing bit for bit. A RangeError, with no stream, for bytes
   * that are not whole states of this layout, as the library checks them.
   */
  static fromBytes(bytes: Uint8Array | ArrayBuffer): Stream;
}
