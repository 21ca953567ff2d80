// quendral: the strength-weighted exponential average, from the WebAssembly
// build of the C library, bit for bit.

/** A series: a Float32Array as is, a Float64Array or numbers rounded to the nearest float. */
export type Series = Float32Array | Float64Array | readonly number[];

/** A list of parameter values: a sweep's values of one parameter, a Stream's one per symbol. */
export type ParameterList = readonly number[] | Int32Array | Float32Array | Float64Array |
                            Uint8Array | Int8Array | Uint16Array | Int16Array | Uint32Array;

/**
 * Where a call reports missing values (NaN) in its input, once a call, when
 * it does not leave them out: by default (`true`) as a `QuendralWarning` of
 * Node.js's process (code `QUENDRAL_MISSING`, through
 * `process.emitWarning`) or with `console.warn` where there is no process;
 * a function is given the message; `false` reports nothing. The message
 * names how many values are missing and where, how many averages are NaN,
 * and `{ skipna: true }`.
 */
export type Warn = boolean | ((message: string) => void);

export interface AverageOptions {
  /** Written instead of a new array: `values.length` floats. It may be
   * `values` itself or share its memory: the input is copied into the
   * module before anything is written, and the numbers are the plain call's. */
  out?: Float32Array;
  /** Missing values reported: see `Warn`. */
  warn?: Warn;
  /** true: a missing value (NaN) is left out: its average is NaN, and every
   * other the call's over the valid values alone (the next value continues
   * from the last valid one). Nothing is reported then. Default false. */
  skipna?: boolean;
  /** 'nan': the outputs the warm-up passes through (indices 0 to `period`;
   * with skipna the places of the first period + 1 valid values) are NaN,
   * every other the same bits. Default 'pass'. */
  warmup?: 'pass' | 'nan';
}

export interface SweepOptions extends AverageOptions {
  /** Written instead of a new array: `values.length` floats a set. */
  out?: Float32Array;
  /** true (the default): every combination of the parameters, period
   * outermost, then rsPeriod, then multiplier. false: the lists paired
   * element by element, a single number (or a list of one) stretched to the
   * others' length; lists of other lengths are a RangeError. */
  grid?: boolean;
}

/**
 * The average of `values`: index 0 the earliest; indices 0 to `period` pass
 * through. `period` and `rsPeriod` are whole numbers from 0 to 2147483647;
 * `multiplier` any number a float holds, rounded to a float (0: the plain
 * exponential average; the infinities too; not NaN, nor a finite number
 * beyond the float range). Throws TypeError or RangeError, writing nothing,
 * for anything else.
 */
export function average(values: Series, period: number, rsPeriod: number, multiplier: number,
                        options?: AverageOptions): Float32Array;

/**
 * Many parameter sets over one series, each parameter one number or a list.
 * Row k is set k (of every combination by default, period outermost, then
 * rsPeriod, then multiplier; paired with `grid: false`) and is `average` with
 * that set bit for bit (NaN signs and payloads aside), all in one
 * Float32Array: row k is `result.subarray(k * values.length, (k + 1) * values.length)`.
 */
export function sweep(values: Series, periods: Parameter, rsPeriods: Parameter, multipliers: Parameter,
                      options?: SweepOptions): Float32Array;

/** The sweep's lanes in this engine: 'simd128' (two doubles) or 'scalar'. The same bits either way. */
export const lanes: 'simd128' | 'scalar';

/** A parameter: one number, or a list (a Stream's one per symbol, a sweep's values). */
export type Parameter = number | ParameterList;

export interface StreamOptions {
  /** true: a missing value (NaN) pushed or amended gives NaN and leaves its
   * symbol's state as it was, so that any sequence of calls gives, bar for
   * bar, `average(bars, ..., { skipna: true })` over the final bars (the
   * values after the amends). Default false. */
  skipna?: boolean;
}

export interface BarOptions {
  /** Written instead of a new array: one float per symbol. */
  out?: Float32Array;
  /** Missing values reported (without skipna): see `Warn`. */
  warn?: Warn;
}

export interface FeedOptions {
  /** Written instead of a new array, for a history of one array: `symbols * bars` floats, series-major. */
  out?: Float32Array;
  /** false: the states take the bars and no average is written or returned (a warm-up). */
  averages?: boolean;
  /** Missing values reported (without skipna): see `Warn`. */
  warn?: Warn;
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
   * 2147483647, `multiplier` as `average` takes it).
   */
  constructor(symbols: number, period: Parameter, rsPeriod: Parameter, multiplier: Parameter,
              options?: StreamOptions);

  /** The number of symbols. */
  readonly symbols: number;

  /** Whether missing values are left out (`skipna`). */
  readonly skipna: boolean;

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
  feed(history: Series | readonly Series[], options: { averages: false, warn?: Warn }): undefined;
  feed(history: Series, options?: FeedOptions): Float32Array;
  feed(history: readonly Series[], options?: { averages?: true, warn?: Warn }): Float32Array[];

  /**
   * The C states, 96 bytes a symbol, as QuendralStream keeps them on every
   * target: a copy. With skipna, a RangeError naming the symbols while a
   * symbol's last bar is amended to a missing value (push the next bar first).
   */
  toBytes(): Uint8Array;

  /**
   * A stream from saved states (from `toBytes`, or a C host's QuendralState
   * array), continuing bit for bit: a Uint8Array, an ArrayBuffer or a
   * SharedArrayBuffer. A RangeError, with no stream, for bytes that are not
   * whole states of this layout, as the library checks them.
   */
  static fromBytes(bytes: Uint8Array | ArrayBufferLike, options?: StreamOptions): Stream;
}
