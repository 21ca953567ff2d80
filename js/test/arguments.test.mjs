// Every bad argument throws the error its kind calls for, naming the
// argument and the value, and writes nothing: not into out, not anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { average, sweep } from '../src/index.js';

const values = new Float32Array([1, 2, 3, 4, 5]);
const good = [values, 3, 2, 1];

// [what, arguments changed from good (index: value), error, message pattern]
const averageCases = [
  ['values a string', { 0: '1,2,3' }, TypeError, /values must be .* not "1,2,3"/],
  ['values an Int32Array', { 0: new Int32Array(5) }, TypeError, /values must be .* not Int32Array\(5\)/],
  ['values null', { 0: null }, TypeError, /values must be .* not null/],
  ['values with a string', { 0: [1, '2', 3] }, TypeError, /values\[1\] must be a number, not "2"/],
  ['values with a hole', { 0: [1, , 3] }, TypeError, /values\[1\] must be a number, not undefined/],
  ['values with a bigint', { 0: [1n] }, TypeError, /values\[0\] must be a number, not 1n/],
  ['period negative', { 1: -1 }, RangeError, /period must be a whole number from 0 to 2147483647, not -1/],
  ['period fractional', { 1: 2.5 }, RangeError, /period .* not 2\.5/],
  ['period NaN', { 1: NaN }, RangeError, /period .* not NaN/],
  ['period too large', { 1: 2 ** 31 }, RangeError, /period .* not 2147483648/],
  ['period a string', { 1: '3' }, TypeError, /period must be a number, not "3"/],
  ['rsPeriod negative', { 2: -3 }, RangeError, /rsPeriod .* not -3/],
  ['rsPeriod infinite', { 2: Infinity }, RangeError, /rsPeriod .* not Infinity/],
  ['rsPeriod undefined', { 2: undefined }, TypeError, /rsPeriod must be a number, not undefined/],
  ['multiplier a string', { 3: '2' }, TypeError, /multiplier must be a number, not "2"/],
  ['multiplier missing', { 3: undefined }, TypeError, /multiplier must be a number, not undefined/],
  ['multiplier NaN', { 3: NaN }, RangeError, /multiplier must be a number, not NaN/],
  ['multiplier past the float range', { 3: 1e39 }, RangeError, /multiplier 1e\+39 is beyond the single-precision range/],
  ['multiplier just past the largest float', { 3: -3.402823466385289e38 }, RangeError, /multiplier -3\.402823466385289e\+38 is beyond/],
  ['warn a string', { 4: { warn: 'loud' } }, TypeError, /warn must be false, true or a function taking the message, not "loud"/],
  ['skipna a number', { 4: { skipna: 1 } }, TypeError, /skipna must be true or false, not 1/],
  ['warmup another name', { 4: { warmup: 'NaN' } }, RangeError, /warmup must be 'pass' \(the default\) or 'nan', not "NaN"/],
  ['warmup a boolean', { 4: { warmup: true } }, TypeError, /warmup must be .* not true/],
  ['grid, which is the sweep\'s', { 4: { grid: false } }, TypeError, /unknown option "grid" \(there are out, warn, skipna and warmup\)/],
  ['options a number', { 4: 5 }, TypeError, /options must be an object, not 5/],
  ['an unknown option', { 4: { output: new Float32Array(5) } }, TypeError, /unknown option "output"/],
  ['out a Float64Array', { 4: { out: new Float64Array(5) } }, TypeError, /out must be a Float32Array, not Float64Array\(5\)/],
  ['out too short', { 4: { out: new Float32Array(4) } }, RangeError, /out has 4 values, not values.length \(5\)/],
  ['out too long', { 4: { out: new Float32Array(6) } }, RangeError, /out has 6 values/],
];

// A change to the options (a plain object without out) keeps the case's out.
const options = (v, i, out) => (i === '4' && v?.constructor === Object && !('out' in v) ? { out, ...v } : v);

test('average: each bad argument throws, naming it and its value, and writes nothing', () => {
  for (const [what, changes, error, message] of averageCases) {
    const args = [...good, { out: new Float32Array(5).fill(-7) }];
    const out = args[4].out;
    for (const [i, v] of Object.entries(changes)) args[i] = options(v, i, out);
    const watched = args[4] && args[4].out instanceof Float32Array ? args[4].out : out;
    watched.fill(-7);
    assert.throws(() => average(...args), (e) => e instanceof error && message.test(e.message), what);
    assert.ok(watched.every((v) => v === -7), `${what}: out written`);
    assert.deepEqual(Array.from(values), [1, 2, 3, 4, 5], `${what}: values written`);
  }
});

const sweepGood = [values, [3, 4], [2, 2], [1, 0]];
const sweepCases = [
  ['values an object', { 0: {} }, TypeError, /values must be .* not an object/],
  ['values a Map', { 0: new Map() }, TypeError, /values must be .* not a Map/],
  ['periods a string', { 1: '3' }, TypeError, /periods must be a number, an array of numbers or a typed array, not "3"/],
  ['rsPeriods a DataView', { 2: new DataView(new ArrayBuffer(8)) }, TypeError, /rsPeriods must be .* not DataView\(8\)/],
  ['multipliers BigInt64Array', { 3: new BigInt64Array(2) }, TypeError, /multipliers must be .* not BigInt64Array\(2\)/],
  ['paired lists of two lengths', { 2: [2, 2, 2], 4: { grid: false } }, RangeError,
   /with \{ grid: false \} the sets are paired .* not lengths 2, 3 and 2/],
  ['a negative period', { 1: [3, -4] }, RangeError, /periods\[1\] must be a whole number .* not -4/],
  ['a fractional rsPeriod', { 2: [2, 0.5] }, RangeError, /rsPeriods\[1\] .* not 0\.5/],
  ['a string multiplier', { 3: [1, '0'] }, TypeError, /multipliers\[1\] must be a number, not "0"/],
  ['a NaN multiplier', { 3: [1, NaN] }, RangeError, /multipliers\[1\] must be a number, not NaN/],
  ['a multiplier past the float range', { 3: 1e39 }, RangeError, /multipliers 1e\+39 is beyond the single-precision range/],
  ['a period a single fractional number', { 1: 2.5 }, RangeError, /periods must be a whole number .* not 2\.5/],
  ['grid a string', { 4: { grid: 'no' } }, TypeError, /grid must be true or false, not "no"/],
  ['skipna null', { 4: { skipna: null } }, TypeError, /skipna must be true or false, not null/],
  ['warmup another name', { 4: { warmup: 'first' } }, RangeError, /warmup must be 'pass' \(the default\) or 'nan', not "first"/],
  ['warn a number', { 4: { warn: 0 } }, TypeError, /warn must be false, true or a function/],
  ['an unknown option', { 4: { rows: true } }, TypeError, /unknown option "rows" \(there are out, warn, skipna, warmup and grid\)/],
  ['out too short', { 4: { out: new Float32Array(19) } }, RangeError, /out has 19 values, not values.length times the sets \(40\)/],
  ['out for the paired sets of a grid', { 4: { out: new Float32Array(10) } }, RangeError, /out has 10 values, not .* \(40\)/],
  ['more sets than the module takes', { 1: new Int32Array(1300), 2: new Int32Array(1300), 3: new Float32Array(1300) },
   RangeError, /the sweep has 2197000000 sets, more than 2147483647/],
];

test('sweep: each bad argument throws, naming it and its value, and writes nothing', () => {
  for (const [what, changes, error, message] of sweepCases) {
    const out = new Float32Array(40).fill(-7);
    const args = [...sweepGood, { out }];
    for (const [i, v] of Object.entries(changes)) args[i] = options(v, i, out);
    const watched = args[4].out;
    watched.fill(-7);
    assert.throws(() => sweep(...args), (e) => e instanceof error && message.test(e.message), what);
    assert.ok(watched.every((v) => v === -7), `${what}: out written`);
  }
});

test('a series too large for the module is a RangeError before anything is written', () => {
  // 2^29 floats in and out would be 4 GiB: past wasm32's address space.
  const huge = new Float32Array(2 ** 29);
  assert.throws(() => average(huge, 3, 3, 1), (e) => e instanceof RangeError && /values needs \d+ bytes/.test(e.message));
  assert.throws(() => sweep(new Float32Array(2 ** 20), new Array(1024).fill(1), new Array(1024).fill(1), new Array(1024).fill(1), { grid: false }),
                (e) => e instanceof RangeError && /the sweep needs \d+ bytes/.test(e.message));
});
