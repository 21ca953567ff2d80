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

// Streams keep their states in JavaScript: making, feeding, pushing,
// amending, saving and restoring thousands of them, refused calls among
// them, grows the module's memory no further than the largest call.
test('memory stops growing across thousands of stream calls', async () => {
  const exports = await load('simd128');
  const { Stream } = bind(exports);
  const size = () => exports.memory.buffer.byteLength;
  const symbols = 64, bars = 3000;
  const history = new Float32Array(symbols * bars).map((_, i) => 100 + Math.sin(i / 40));
  const big = new Stream(symbols, 14, 9, 2);
  big.feed(history);
  Stream.fromBytes(big.toBytes());
  const after = size();
  let stream = big;
  for (let i = 0; i < 4000; ++i) {
    const n = 1 + (i % symbols), count = (i * 7919) % bars;
    if (i % 100 === 0) stream = new Stream(n, i % 20, 9, [1, 2][i % 2]);
    const k = stream.symbols;
    switch (i % 5) {
      case 0: stream.feed(history.subarray(0, k * count)); break;
      case 1: stream.feed(history.subarray(0, k * count), { averages: false }); break;
      case 2: stream.push(history.subarray(i % 100, i % 100 + k)); break;
      case 3: stream.push(history.subarray(0, k)); stream.amend(history.subarray(1, k + 1)); break;
      default: stream = Stream.fromBytes(stream.toBytes());
    }
    if (i % 500 === 0) assert.throws(() => Stream.fromBytes(new Uint8Array(96 * k)), RangeError);
    assert.equal(size(), after, `call ${i} grew the memory`);
  }
});
