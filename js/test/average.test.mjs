// average() on the committed vectors, bit for bit, from each module and from
// the package's own choice: from a Float32Array, a Float64Array and an array
// of numbers (the same floats, so the same bits), into a new array and into
// `out`; and `out` sharing the input's memory, in the overlap runs' layouts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load, MODULES } from '../src/module.js';
import { bind } from '../src/api.js';
import * as quendral from '../src/index.js';
import { readVectors, differences, describeRun, bitsOf, floatsOf, hex } from './vectors.mjs';

const series = readVectors();

function same(got, run, what) {
  const g = bitsOf(got);
  const bad = differences(g, run.expected);
  assert.deepEqual(bad, [], `${what}: ${bad.length} values differ, first at ${bad[0]}: ` +
                            `got ${hex(g[bad[0]])}, expected ${hex(run.expected[bad[0]])}`);
}

const apis = [['index.js', quendral]];
for (const lanes of Object.keys(MODULES)) apis.push([MODULES[lanes], bind(await load(lanes))]);

for (const [name, { average }] of apis) {
  test(`${name}: average on every run, from each kind of series`, () => {
    for (const s of series) {
      const f32 = floatsOf(s.input);
      const kinds = [['Float32Array', f32], ['Float64Array', Float64Array.from(f32)], ['numbers', Array.from(f32)]];
      for (const run of s.runs.filter((r) => r.shift === null)) {
        const out = new Float32Array(f32.length).fill(-1);
        if (Number.isNaN(run.multiplier)) {
          // The package refuses what the C call takes (its bits: raw.test.mjs).
          assert.throws(() => average(f32, run.period, run.rsPeriod, run.multiplier, { out }),
                        /multiplier must be a number, not NaN/, describeRun(s, run));
          assert.ok(out.every((v) => v === -1), `${describeRun(s, run)}: out written`);
          continue;
        }
        for (const [kind, values] of kinds) {
          same(average(values, run.period, run.rsPeriod, run.multiplier, { warn: false }), run, `${describeRun(s, run)} ${kind}`);
        }
        const returned = average(f32, run.period, run.rsPeriod, run.multiplier, { out, warn: false });
        assert.equal(returned, out);
        same(out, run, `${describeRun(s, run)} out`);
        assert.deepEqual(bitsOf(f32), s.input, `${describeRun(s, run)}: the input is left as it was`);
      }
    }
  });

  // The overlap runs' layouts (the output some values before or after the
  // input in one array, or on it) through out: the plain call's numbers,
  // not the C call's on that memory (those are raw.test.mjs's).
  test(`${name}: out sharing the input's memory gives the plain call's numbers`, () => {
    let runs = 0;
    for (const s of series) {
      for (const run of s.runs.filter((r) => r.shift !== null)) {
        const n = s.input.length, pad = Math.abs(run.shift);
        const plain = average(floatsOf(s.input), run.period, run.rsPeriod, run.multiplier, { warn: false });
        for (const kind of [Float32Array, Float64Array]) {
          const memory = new kind(n + 2 * pad);
          memory.set(floatsOf(s.input), pad);
          const values = memory.subarray(pad, pad + n);
          const out = new Float32Array(memory.buffer, memory.byteOffset + 4 * (pad + run.shift), n);
          average(values, run.period, run.rsPeriod, run.multiplier, { out, warn: false });
          assert.deepEqual(differences(bitsOf(out), bitsOf(plain)), [], `${describeRun(s, run)} ${kind.name}`);
        }
        ++runs;
      }
    }
    assert.ok(runs >= 72, `only ${runs} overlap runs`);
  });
}

test('a Float64Array is rounded to the nearest float, never read as float words', () => {
  const doubles = new Float64Array([1.0000000596046448, 100.1, 1e39, -1e-46, 3]);
  const expected = quendral.average(Float32Array.from(doubles), 1, 1, 1);
  assert.deepEqual(bitsOf(quendral.average(doubles, 1, 1, 1)), bitsOf(expected));
  assert.deepEqual(Array.from(expected.subarray(0, 2)), [Math.fround(doubles[0]), Math.fround(doubles[1])]);
});

test('an empty series gives an empty array', () => {
  assert.equal(quendral.average([], 3, 3, 1).length, 0);
  assert.equal(quendral.sweep(new Float32Array(0), [1, 2], [1, 2], [0, 1]).length, 0);
});
