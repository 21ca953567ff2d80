// sweep() against average() per set, bit for bit (NaN signs and payloads
// aside), in both modules: sets with their own rsPeriods, sets that share one
// (the shared-strength path), more sets than a group of lanes holds, and
// every series of the committed vectors, paired ({ grid: false }); and the
// default, every combination of the parameters, in its row order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load, MODULES } from '../src/module.js';
import { bind } from '../src/api.js';
import * as quendral from '../src/index.js';
import { readVectors, differences, bitsOf, floatsOf, hex } from './vectors.mjs';

const series = readVectors();

function walk(n, seed) {
  let x = 100, s = seed;
  const out = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    s = (s * 1103515245 + 12345) % 2147483648;
    x *= 1 + 0.02 * (s / 2147483648 - 0.5);
    out[i] = x;
  }
  return out;
}

const sets = {
  'seven sets of their own': [[0, 1, 2, 5, 14, 62, 2147483647], [9, 0, 1, 9, 30, 2, 5], [2, 1, 0.5, -1, 10, 0, 3]],
  'twenty sets sharing rsPeriod 9': [Array.from({ length: 20 }, (_, k) => k), new Array(20).fill(9),
                                    Array.from({ length: 20 }, (_, k) => k * 0.25)],
  'forty mixed sets': [Array.from({ length: 40 }, (_, k) => (k * 7) % 31), Array.from({ length: 40 }, (_, k) => k % 3 === 0 ? 14 : k % 11),
                       Array.from({ length: 40 }, (_, k) => Math.fround(0.1 * k - 1))],
};

const apis = [['index.js', quendral]];
for (const lanes of Object.keys(MODULES)) apis.push([MODULES[lanes], bind(await load(lanes))]);

function rowsMatch({ average, sweep }, values, [periods, rsPeriods, multipliers], what) {
  const n = values.length;
  const rows = sweep(values, periods, rsPeriods, multipliers, { grid: false, warn: false });
  assert.equal(rows.length, n * periods.length, what);
  for (let k = 0; k < periods.length; ++k) {
    const expected = bitsOf(average(values, periods[k], rsPeriods[k], multipliers[k], { warn: false }));
    const got = bitsOf(rows.subarray(k * n, (k + 1) * n));
    const bad = differences(got, expected);
    assert.deepEqual(bad, [], `${what}, set ${k}: ${bad.length} differ, first at ${bad[0]}: ` +
                              `got ${hex(got[bad[0]])}, expected ${hex(expected[bad[0]])}`);
  }
}

for (const [name, api] of apis) {
  test(`${name}: each row of a sweep is average with its set`, () => {
    for (const [what, parameters] of Object.entries(sets)) {
      for (const n of [1, 3, 17, 1000]) rowsMatch(api, walk(n, n), parameters, `${what}, ${n} values`);
    }
  });

  test(`${name}: sweeps of every vector series`, () => {
    for (const s of series) {
      // A NaN multiplier is refused here (the raw export's rows: raw.test.mjs).
      const runs = s.runs.filter((r) => r.shift === null && !Number.isNaN(r.multiplier));
      if (runs.length === 0) continue;
      rowsMatch(api, floatsOf(s.input), [runs.map((r) => r.period), runs.map((r) => r.rsPeriod), runs.map((r) => r.multiplier)], s.name);
    }
  });
}

test('sweep writes into out, and takes typed arrays of parameters', () => {
  const values = walk(50, 3);
  const out = new Float32Array(100).fill(-1);
  assert.equal(quendral.sweep(values, new Int32Array([3, 5]), Float64Array.of(2, 9), Float32Array.of(1, 0.5), { out, grid: false }), out);
  assert.deepEqual(bitsOf(out.subarray(50)), bitsOf(quendral.average(values, 5, 9, 0.5)));
});

// [what, periods, rsPeriods, multipliers, options, the sets in row order]
const gridCases = [
  ['the default: every combination, period outermost', [3, 5], [2, 9], [1, 0.5], undefined,
   [[3, 2, 1], [3, 2, 0.5], [3, 9, 1], [3, 9, 0.5], [5, 2, 1], [5, 2, 0.5], [5, 9, 1], [5, 9, 0.5]]],
  ['single numbers', 4, 9, 2, undefined, [[4, 9, 2]]],
  ['a single number among lists', new Int32Array([3, 5, 7]), 9, Float64Array.of(2, 0), { grid: true },
   [[3, 9, 2], [3, 9, 0], [5, 9, 2], [5, 9, 0], [7, 9, 2], [7, 9, 0]]],
  ['paired, a number and a list of one stretched', [3, 5, 7], 9, [2], { grid: false }, [[3, 9, 2], [5, 9, 2], [7, 9, 2]]],
  ['paired, single numbers', 4, 9, 2, { grid: false }, [[4, 9, 2]]],
  ['an empty list: no sets', [], [2, 9], [1, 0.5], undefined, []],
];

test('sweep: row k is set k, of every combination or paired', () => {
  const values = walk(40, 5);
  for (const [what, periods, rsPeriods, multipliers, options, expected] of gridCases) {
    const rows = quendral.sweep(values, periods, rsPeriods, multipliers, options);
    assert.equal(rows.length, 40 * expected.length, what);
    expected.forEach(([p, r, m], k) => {
      assert.deepEqual(bitsOf(rows.subarray(40 * k, 40 * (k + 1))), bitsOf(quendral.average(values, p, r, m)), `${what}: row ${k}`);
    });
  }
});
