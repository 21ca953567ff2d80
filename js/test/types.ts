// index.d.ts as a TypeScript user meets it: every call of the package with
// each kind of input and option, its results used as the types say, and
// calls the declarations must refuse (each `@ts-expect-error` fails the
// check if its line compiles). Checked by `tsc --noEmit --strict`, never run.
import { average, sweep, lanes, Stream } from 'quendral';
import type { Series, ParameterList, Parameter, Warn, AverageOptions, SweepOptions, StreamOptions, BarOptions, FeedOptions } from 'quendral';

const floats = new Float32Array([1, 2, 4, 3]);
const doubles = new Float64Array([1, 2, 4, 3]);
const numbers: readonly number[] = [1, 2, 4, 3];
const inputs: Series[] = [floats, doubles, numbers, [1, 2]];

// average: each input kind, into a new array or into `out`.
const out = new Float32Array(4);
const options: AverageOptions = { out };
for (const values of inputs) {
  const a: Float32Array = average(values, 14, 9, 2);
  const b: Float32Array = average(values, 14, 9, 2, options);
  const c: Float32Array = average(values, 14, 9, 2, {});
  a.set(b.subarray(0, 1)), c.fill(0);
}
average(floats, 14, 9, 0, { out: floats });
// The missing-value options.
const warned: string[] = [];
const warns: Warn[] = [true, false, (message: string) => { warned.push(message); }];
for (const warn of warns) average(floats, 14, 9, 2, { warn, skipna: true, warmup: 'nan' });
average(doubles, 14, 9, 2, { warmup: 'pass' });
// TypeScript's own Parameters<T> is not shadowed by the package's types.
const args: Parameters<typeof average> = [floats, 14, 9, 2, { skipna: false }];
average(...args);

// sweep: parameters as numbers, arrays of numbers or typed arrays, every
// combination or paired, with or without `out`.
const sets: ParameterList[] = [[14, 20], new Int32Array([14, 20]), new Float64Array([14, 20]), new Uint8Array([14, 20])];
const rows: Float32Array = sweep(floats, sets[0], sets[1], [2, 2.5]);
const into: SweepOptions = { out: new Float32Array(8), grid: false };
sweep(doubles, new Int32Array([14, 20]), new Uint16Array([9, 8]), new Float32Array([2, 0]), into);
sweep(floats, 14, [9, 8], 2, { grid: true, skipna: true, warmup: 'nan', warn: false });
const row: Float32Array = rows.subarray(0, floats.length);
const lane: 'simd128' | 'scalar' = lanes;

// Stream: one parameter for all symbols or one per symbol.
const each: Parameter = new Int32Array([14, 20]);
const stream = new Stream(2, each, 9, [2, 2.5]);
const streamOptions: StreamOptions = { skipna: true };
const skipping = new Stream(2, 14, 9, 2, streamOptions);
const skipna: boolean = skipping.skipna;
skipping.push([NaN, 1], { warn: false });
const symbols: number = stream.symbols;
const bar: Float32Array = stream.push([101.5, 99.25]);
const barInto: BarOptions = { out: new Float32Array(2) };
stream.push(new Float32Array([102, 99]), barInto);
const amended: Float32Array = stream.amend(new Float64Array([102.5, 98.75]), barInto);
const single = new Stream(1, 14, 9, 2);
single.push(101.5);
single.amend(101.25, { out: new Float32Array(1) });

// feed: series-major with its averages, into `out`, a warm-up, or one array per symbol.
const seriesMajor: Float32Array = stream.feed(new Float32Array(2 * 4));
const feedInto: FeedOptions = { out: new Float32Array(2 * 4) };
stream.feed(doubles.subarray(0, 2), feedInto);
const warm: undefined = stream.feed([floats, numbers], { averages: false, warn: false });
stream.feed([floats, numbers], { warn: (message) => warned.push(message) });
const perSymbol: Float32Array[] = stream.feed([floats, doubles]);
const first: Float32Array = perSymbol[0];

// toBytes and fromBytes: a copy of the states, and a stream again from them.
const saved: Uint8Array = stream.toBytes();
const again: Stream = Stream.fromBytes(saved);
const buffer = new ArrayBuffer(saved.length);
new Uint8Array(buffer).set(saved);
Stream.fromBytes(buffer);
const shared = new SharedArrayBuffer(saved.length);
new Uint8Array(shared).set(saved);
Stream.fromBytes(shared, { skipna: true });
Stream.fromBytes(new Uint8Array(shared));
const continued: Float32Array = again.push([103, 98]);

// @ts-expect-error: a string is no series
average('1,2,3', 14, 9, 2);
// @ts-expect-error: the parameters are numbers, not strings
average(floats, '14', 9, 2);
// @ts-expect-error: `out` is a Float32Array, the width the library writes
average(floats, 14, 9, 2, { out: new Float64Array(4) });
// @ts-expect-error: the multiplier is required
average(floats, 14, 9);
// @ts-expect-error: sweep's parameters are numbers or lists of them
sweep(floats, '14', 9, 2);
// @ts-expect-error: the warm-up is 'pass' or 'nan'
average(floats, 14, 9, 2, { warmup: 'skip' });
// @ts-expect-error: warn is true, false or a function of the message
average(floats, 14, 9, 2, { warn: 'once' });
// @ts-expect-error: grid is the sweep's
average(floats, 14, 9, 2, { grid: false });
// @ts-expect-error: skipna is the stream's, not a bar's
stream.push([1, 2], { skipna: true });
// @ts-expect-error: fromBytes takes bytes, not numbers
Stream.fromBytes([1, 2, 3]);
// @ts-expect-error: per-symbol averages come back as arrays, not one series-major array
const wrong: Float32Array = stream.feed([floats, doubles]);
// @ts-expect-error: a warm-up returns nothing
const nothing: Float32Array = stream.feed(floats, { averages: false });
// @ts-expect-error: symbols is read-only
stream.symbols = 3;
// @ts-expect-error: fromBytes is the class's, not a stream's
stream.fromBytes(saved);
// @ts-expect-error: lanes is one of two names
const other: 'avx2' = lanes;

export { row, lane, symbols, skipna, bar, amended, seriesMajor, warm, first, continued, wrong, nothing, other };
