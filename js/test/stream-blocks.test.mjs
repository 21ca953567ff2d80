// The stream's lanes at their edges, over each module: a block of pushes
// whose only blending state is at any place in it (the simd128 module takes
// pushes of blending states in pairs), and a state past 2^32 bars in a
// frame beside fresh ones (the lanes' warm-up from a 64-bit bar count).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { apis } from './common.mjs';
import { differences, bitsOf } from './vectors.mjs';

const words = (floats) => Array.from(bitsOf(floats), (w) => w.toString(16).padStart(8, '0'));
function sameBits(got, expected, what) {
  assert.deepEqual(differences(bitsOf(got), bitsOf(expected)), [], `${what}: ${words(got)} against ${words(expected)}`);
}

for (const [name, api] of apis) {
  test(`${name}: a block whose one blending state is at any place`, () => {
    const S = 32;
    for (let at = 0; at < S; ++at) {
      // Period 0 blends from bar 1 on; period 5 still passes bar 2 through.
      const periods = Array.from({ length: S }, (_, k) => (k === at ? 5 : 0));
      const s = new api.Stream(S, periods, 1, 0);
      s.feed(Array.from({ length: S }, () => [1, 2]), { averages: false });
      const pushed = s.push(new Float32Array(S).fill(4));
      const amended = s.amend(new Float32Array(S).fill(8));
      for (const k of [at, (at + 1) % S]) {
        sameBits(pushed.subarray(k, k + 1), api.average([1, 2, 4], periods[k], 1, 0).subarray(2), `push, state ${k} of ${S}, period-5 state at ${at}`);
        sameBits(amended.subarray(k, k + 1), api.average([1, 2, 8], periods[k], 1, 0).subarray(2), `amend, state ${k} of ${S}, period-5 state at ${at}`);
      }
    }
  });

  test(`${name}: a state past 2^32 bars in a frame beside fresh ones`, () => {
    const S = 4, n = 3, SIZE = 96;
    const one = new api.Stream(1, 5, 3, 1);
    one.feed(Float32Array.from({ length: 10 }, (_, t) => 10 + (3 * t) % 7), { averages: false });
    const bytes = new Uint8Array(S * SIZE);
    bytes.set(one.toBytes(), 0);
    for (let k = 1; k < S; ++k) bytes.set(new api.Stream(1, 5, 3, 1).toBytes(), k * SIZE);
    new DataView(bytes.buffer).setBigUint64(32, 2n ** 32n + 2n, true);  // state 0's bar count

    const bars = Float32Array.from({ length: S * n }, (_, i) => 20 + i);  // series-major
    const pushed = api.Stream.fromBytes(bytes.slice(0, SIZE));
    const expected = Float32Array.from({ length: n }, (_, t) => pushed.push(bars[t])[0]);
    sameBits(expected, new Float32Array(new Uint32Array([0x418d45ca, 0x419dd064, 0x41a95554]).buffer), 'three pushes past 2^32 bars');

    const frame = api.Stream.fromBytes(bytes);
    const got = frame.feed(bars);
    sameBits(got.subarray(0, n), expected, 'state 0 fed beside fresh states');
    for (let k = 1; k < S; ++k) sameBits(got.subarray(k * n, (k + 1) * n), bars.subarray(k * n, (k + 1) * n), `fresh state ${k} passes its bars through`);
    assert.deepEqual(frame.toBytes().subarray(0, SIZE), pushed.toBytes(), 'state 0 as the pushes leave it');
  });
}
