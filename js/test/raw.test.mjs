// The raw exports of both modules on the committed vectors, bit for bit, with
// the arrays laid out in the module's memory as the vectors say: separate,
// and in one array, the output `shift` values from the input; and each
// series' runs as one sweep. The overlap
// runs are the ones a compiler that moves a load of input[i - 1] past the
// store to output[i] gets wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load, MODULES } from '../src/module.js';
import { readVectors, differences, describeRun, hex } from './vectors.mjs';

const series = readVectors();

for (const lanes of Object.keys(MODULES)) {
  test(`${MODULES[lanes]}: Quendral on every run of the vectors`, async () => {
    const { memory, Quendral, __heap_base: heapBase } = await load(lanes);
    const base = Math.ceil(heapBase.value / 16) * 16;
    let runs = 0;
    for (const s of series) {
      const n = s.input.length;
      for (const run of s.runs) {
        const pad = run.shift === null ? n : Math.abs(run.shift);
        const need = base + 4 * (n + 2 * pad) + 64;
        if (memory.buffer.byteLength < need) memory.grow(Math.ceil((need - memory.buffer.byteLength) / 65536));
        const words = new Uint32Array(memory.buffer, base, n + 2 * pad);
        words.fill(0);
        let input, output;
        if (run.shift === null) {
          input = base;
          output = base + 4 * n;
        } else {
          input = base + 4 * pad;
          output = input + 4 * run.shift;
        }
        words.set(s.input, (input - base) / 4);
        const written = Quendral(input, run.period, run.rsPeriod, run.multiplier, n, output);
        assert.equal(written, n, describeRun(s, run));
        const got = new Uint32Array(memory.buffer, output, n);
        const bad = differences(got, run.expected);
        assert.deepEqual(bad, [], `${describeRun(s, run)}: ${bad.length} values differ, first at ${bad[0]}: ` +
                                  `got ${hex(got[bad[0]])}, expected ${hex(run.expected[bad[0]])}`);
        ++runs;
      }
    }
    assert.ok(runs > 200, `only ${runs} runs`);
  });

  // Every series' runs as one sweep, NaN multiplier and all (which the
  // package refuses): each row the run's bits.
  test(`${MODULES[lanes]}: QuendralSweep over every vector series`, async () => {
    const { memory, QuendralSweep, __heap_base: heapBase } = await load(lanes);
    const base = Math.ceil(heapBase.value / 16) * 16;
    for (const s of series) {
      const runs = s.runs.filter((r) => r.shift === null), n = s.input.length, sets = runs.length;
      if (sets === 0) continue;
      const p = base + 4 * n, r = p + 4 * sets, m = r + 4 * sets, rows = m + 4 * sets, need = rows + 4 * n * sets;
      if (memory.buffer.byteLength < need) memory.grow(Math.ceil((need - memory.buffer.byteLength) / 65536));
      new Uint32Array(memory.buffer, base, n).set(s.input);
      new Int32Array(memory.buffer, p, sets).set(runs.map((run) => run.period));
      new Int32Array(memory.buffer, r, sets).set(runs.map((run) => run.rsPeriod));
      new Float32Array(memory.buffer, m, sets).set(runs.map((run) => run.multiplier));
      assert.equal(QuendralSweep(base, n, p, r, m, sets, rows), sets, s.name);
      runs.forEach((run, k) => {
        const got = new Uint32Array(memory.buffer, rows + 4 * n * k, n);
        const bad = differences(got, run.expected);
        assert.deepEqual(bad, [], `${describeRun(s, run)}, row ${k}: ${bad.length} values differ, first at ${bad[0]}: ` +
                                  `got ${hex(got[bad[0]])}, expected ${hex(run.expected[bad[0]])}`);
      });
    }
  });

  test(`${MODULES[lanes]}: the C contract's refusals write nothing`, async () => {
    const { memory, Quendral, QuendralSweep, __heap_base: heapBase } = await load(lanes);
    const base = Math.ceil(heapBase.value / 16) * 16;
    const f = new Float32Array(memory.buffer, base, 16);
    f.set([1, 2, 3, 4]);
    f.fill(-7, 4, 8);
    const cases = [
      ['negative period', () => Quendral(base, -1, 1, 1, 4, base + 16)],
      ['negative rsPeriod', () => Quendral(base, 1, -1, 1, 4, base + 16)],
      ['count 0', () => Quendral(base, 1, 1, 1, 0, base + 16)],
      ['null output', () => Quendral(base, 1, 1, 1, 4, 0)],
      // A sweep whose rows cover its own input is refused.
      ['sweep over its input', () => QuendralSweep(base + 16, 4, base + 48, base + 48, base + 48, 1, base + 16)],
    ];
    for (const [what, call] of cases) {
      assert.equal(call(), 0, what);
      assert.deepEqual(Array.from(f.subarray(4, 8)), [-7, -7, -7, -7], what);
    }
  });
}
