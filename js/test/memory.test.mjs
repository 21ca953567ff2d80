// The package's use of the module's memory: it grows to the largest call and
// then stops, across thousands of calls of every size up to it, in place and
// not, averages and sweeps, and after calls that were refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from '../src/module.js';
import { bind } from '../src/api.js';

test('memory stops growing across thousands of calls', async () => {
  const exports = await load('simd128');
  const { average, sweep } = bind(exports);
  const size = () => exports.memory.buffer.byteLength;
  const largest = 200000;
  const values = new Float64Array(largest).map((_, i) => 100 + Math.sin(i / 50));
  average(values, 14, 9, 2);
  sweep(values.subarray(0, 20000), [1, 2, 3, 4], [9, 9, 9, 9], [1, 1, 1, 1]);
  const after = size();
  for (let i = 0; i < 3000; ++i) {
    const n = 1 + ((i * 7919) % largest);
    const slice = new Float32Array(values.subarray(0, n));
    if (i % 3 === 0) average(slice, i % 20, 9, 1);
    else if (i % 3 === 1) average(slice, 5, 5, 2, { out: slice });
    else sweep(slice.subarray(0, n % 20000), [2, 3], [4, 4], [1, 2]);
    if (i % 500 === 0) assert.throws(() => average(slice, -1, 1, 1), RangeError);
    assert.equal(size(), after, `call ${i} (${n} values) grew the memory`);
  }
});
