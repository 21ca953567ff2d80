// Missing values (NaN) in average and sweep: left out with { skipna: true }
// (each other average the call's over the valid values alone), the
// warm-up shown as missing with { warmup: 'nan' }, and the warning a call
// gives otherwise, through each of its routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { average, sweep } from '../src/index.js';
import { differences, bitsOf } from './vectors.mjs';

const INT_MAX = 2147483647;

function sameBits(got, expected, what) {
  const bad = differences(bitsOf(got), bitsOf(expected));
  assert.deepEqual(bad, [], `${what}: ${bad.length} differ, first at ${bad[0]}: got ${got[bad[0]]}, expected ${expected[bad[0]]}`);
}

const prices = Float32Array.from({ length: 30 }, (_, i) => 100 + 7 * Math.sin(i / 2) + (i % 4));
const withGaps = (missing) => prices.map((v, i) => (missing(i) ? NaN : v));

// [what, the series]
const patterns = [
  ['none missing', prices],
  ['the first', withGaps((i) => i === 0)],
  ['one in the warm-up', withGaps((i) => i === 2)],
  ['a run after the warm-up', withGaps((i) => i >= 11 && i < 15)],
  ['every third', withGaps((i) => i % 3 === 1)],
  ['the last', withGaps((i) => i === 29)],
  ['all', withGaps(() => true)],
];
const parameters = [[3, 2, 1], [5, 9, 2], [0, 1, 0.5], [1, 0, -1]];

// What skipna promises, made the long way: NaN where a value is missing,
// elsewhere the plain call over the valid values alone.
function leftOut(series, p, r, m) {
  const valid = series.filter((v) => !Number.isNaN(v));
  const averages = average(valid, p, r, m);
  const expected = new Float32Array(series.length).fill(NaN);
  let j = 0;
  series.forEach((v, i) => { if (!Number.isNaN(v)) expected[i] = averages[j++]; });
  return expected;
}

test('skipna: a missing value is left out, every other average the call over the valid values alone', () => {
  const silent = () => assert.fail('a warning with skipna');
  for (const [what, series] of patterns) {
    for (const [p, r, m] of parameters) {
      const expected = leftOut(series, p, r, m);
      for (const values of [series, Float64Array.from(series), Array.from(series)]) {
        sameBits(average(values, p, r, m, { skipna: true, warn: silent }), expected, `${what}, ${p} ${r} ${m}`);
      }
    }
    const rows = sweep(series, [3, 5], [2, 9], [1, 2], { skipna: true, warn: silent });
    [[3, 2, 1], [3, 2, 2], [3, 9, 1], [3, 9, 2], [5, 2, 1], [5, 2, 2], [5, 9, 1], [5, 9, 2]].forEach(([p, r, m], k) => {
      sameBits(rows.subarray(30 * k, 30 * (k + 1)), leftOut(series, p, r, m), `${what}, sweep row ${k}`);
    });
  }
});

// The outputs warmup: 'nan' makes NaN: indices 0 to period, or with skipna
// the places of the first period + 1 valid values.
function warmedUp(series, period, skipna) {
  const masked = new Set();
  for (let i = 0; i < series.length && masked.size <= period; ++i) {
    if (!skipna || !Number.isNaN(series[i])) masked.add(i);
  }
  return masked;
}

test("warmup: 'nan' makes the pass-through NaN and leaves every other bit", () => {
  for (const [what, series] of patterns) {
    for (const period of [0, 1, 5, 28, 29, 30, INT_MAX]) {
      for (const skipna of [false, true]) {
        const options = { skipna, warn: false };
        const plain = average(series, period, 9, 2, options);
        const masked = average(series, period, 9, 2, { ...options, warmup: 'nan' });
        const expected = plain.map((v, i) => (warmedUp(series, period, skipna).has(i) ? NaN : v));
        sameBits(masked, expected, `${what}, period ${period}, skipna ${skipna}`);
        sameBits(average(series, period, 9, 2, { ...options, warmup: 'pass' }), plain, `${what}, 'pass'`);
        // In a sweep each set's own period.
        const rows = sweep(series, [period, 3], 9, 2, { ...options, warmup: 'nan' });
        sameBits(rows.subarray(0, 30), expected, `${what}, sweep, period ${period}, skipna ${skipna}`);
        sameBits(rows.subarray(30), average(series, 3, 9, 2, { ...options, warmup: 'nan' }), `${what}, sweep, period 3`);
      }
    }
  }
});

// [what, the call with its options, the message, or null for none]
const gappy = Float32Array.of(1, 2, NaN, 4, 5, 6);
const warnings = [
  ['average, a missing value', (o) => average(gappy, 1, 1, 1, o),
   '1 of 6 values is missing (NaN) in values; 4 of 6 averages are NaN: every average after a missing value past ' +
   'the warm-up is NaN. Pass { skipna: true } to leave missing values out.'],
  ['average, the missing value in the warm-up', (o) => average(gappy, 4, 1, 1, o),
   /^1 of 6 values is missing \(NaN\) in values; 1 of 6 averages is NaN: /],
  ['average, every value, numbers', (o) => average([NaN, NaN], 1, 1, 1, o), /^2 of 2 values are missing .* 2 of 2 averages are NaN/],
  ['average, a Float64Array', (o) => average(Float64Array.of(NaN, 1), 1, 1, 1, o), /^1 of 2 values is missing .* 1 of 2 averages is NaN/],
  ['average, counted before the warm-up is masked', (o) => average(gappy, 4, 1, 1, { ...o, warmup: 'nan' }),
   /1 of 6 values is missing .*; 1 of 6 averages is NaN/],
  ['sweep, over every row', (o) => sweep(gappy, [1, 4], 1, 1, o), /^1 of 6 values is missing \(NaN\) in values; 5 of 12 averages are NaN: .* Pass \{ skipna: true \}/],
  ['average, infinities are values', (o) => average([Infinity, -Infinity, 1], 1, 1, 1, o), null],
  ['average, nothing missing', (o) => average(prices, 1, 1, 1, o), null],
  ['average, skipna', (o) => average(gappy, 1, 1, 1, { ...o, skipna: true }), null],
  ['sweep, skipna', (o) => sweep(gappy, 1, 1, 1, { ...o, skipna: true }), null],
];

test('warn: one message a call with a missing value, to the function given', () => {
  for (const [what, call, expected] of warnings) {
    const messages = [];
    call({ warn: (message) => messages.push(message) });
    if (expected === null) {
      assert.deepEqual(messages, [], what);
    } else {
      assert.equal(messages.length, 1, what);
      if (typeof expected === 'string') assert.equal(messages[0], expected, what);
      else assert.match(messages[0], expected, what);
    }
  }
});

// The default route: a process warning in Node.js (emitted on the next
// tick), the console where there is no process.emitWarning (a browser);
// none with warn: false. The same numbers on every route.
test('warn: by default a QuendralWarning of the process, or the console; nothing with false', async () => {
  const seen = [];
  const listener = (warning) => seen.push(warning);
  process.on('warning', listener);
  try {
    const loud = average(gappy, 1, 1, 1);
    average(gappy, 1, 1, 1, { warn: true });
    const quiet = average(gappy, 1, 1, 1, { warn: false });
    sweep(gappy, [1, 2], 1, 1, { warn: false });
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(seen.length, 2);
    for (const warning of seen) {
      assert.equal(warning.name, 'QuendralWarning');
      assert.equal(warning.code, 'QUENDRAL_MISSING');
      assert.match(warning.message, /^1 of 6 values is missing \(NaN\) in values/);
    }
    sameBits(loud, quiet, 'the averages with and without the warning');
  } finally {
    process.off('warning', listener);
  }

  const { emitWarning } = process, { warn } = console, printed = [];
  process.emitWarning = undefined;
  console.warn = (message) => printed.push(message);
  try {
    average(gappy, 1, 1, 1);
  } finally {
    process.emitWarning = emitWarning;
    console.warn = warn;
  }
  assert.equal(printed.length, 1);
  assert.match(printed[0], /^1 of 6 values is missing/);
});
