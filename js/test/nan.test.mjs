// The count of NaNs the calls make before they warn or leave missing
// values out: the WebAssembly function over the module's memory, and the
// JavaScript pass of engines without simd128, against counting one by one,
// for every start and length around the four floats of a vector.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nanCounter, countNaN } from '../src/nan.js';

test('countNaN: the NaNs of each stretch of the memory, not its infinities', () => {
  const memory = new WebAssembly.Memory({ initial: 1 });
  const counters = [['WebAssembly', nanCounter(memory)], ['JavaScript', countNaN]];
  assert.notEqual(counters[0][1], countNaN, 'this engine validates the simd128 function');
  const floats = new Float32Array(memory.buffer, 4, 40);
  // [what, the floats]
  const fills = [
    ['none', (i) => i],
    ['every one', () => NaN],
    ['every third', (i) => (i % 3 === 0 ? NaN : i)],
    ['infinities between', (i) => (i % 2 ? NaN : i % 4 ? Infinity : -Infinity)],
  ];
  for (const [what, fill] of fills) {
    floats.forEach((_, i) => { floats[i] = fill(i); });
    for (let from = 0; from < 8; ++from) {
      for (let to = from; to <= from + 13; ++to) {
        let expected = 0;
        for (let i = from; i < to; ++i) expected += Number.isNaN(floats[i]) ? 1 : 0;
        for (const [how, count] of counters) assert.equal(count(floats, from, to), expected, `${how}, ${what}, ${from} to ${to}`);
      }
    }
  }
});
