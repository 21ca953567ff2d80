// Missing values (NaN) in a Stream: with { skipna: true } any sequence of
// pushes, amends and feeds gives, bar for bar, average(..., { skipna: true })
// over the final bars (the values after the amends), and the states of the
// valid values alone; toBytes refused while a last bar is amended to a
// missing value; without skipna, the warning of each call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as quendral from '../src/index.js';
import { differences, bitsOf, hex } from './vectors.mjs';
import { apis, random } from './common.mjs';

function sameBits(got, expected, what) {
  const bad = differences(bitsOf(got), bitsOf(expected));
  assert.deepEqual(bad, [], `${what}: ${bad.length} differ, first at bar ${bad[0]}: ` +
                            `got ${hex(bitsOf(got)[bad[0]])}, expected ${hex(bitsOf(expected)[bad[0]])}`);
}

// Symbol k's parameters (warm-ups short and long, rsPeriod 0, negative and
// zero multipliers) and how often its values are missing: never for every
// third symbol (so that runs of them take the lanes), often, or in long runs.
const parametersOf = (k) => [[0, 1, 2, 5, 14, 3, 9][k % 7], [0, 1, 9, 30, 2][(k * 3) % 5], [2, 0, 1, -1, 0.5, 10][(k * 5) % 6]];
const gapRate = (k) => [0, 0.35, 0.8][k % 3];

for (const [name, api] of apis) {
  test(`${name}: skipna: random pushes, amends and feeds give average's skipna bits over the final bars`, () => {
    for (const count of [1, 3, 9, 37]) {
      for (const seed of [1, 2, 3, 4]) {
        const r = random(1000 * count + seed), parameters = Array.from({ length: count }, (_, k) => parametersOf(k + seed));
        const [periods, rsPeriods, multipliers] = [0, 1, 2].map((i) => parameters.map((p) => p[i]));
        // From the constructor, or from a plain stream's bytes.
        const stream = seed % 2 ? new api.Stream(count, periods, rsPeriods, multipliers, { skipna: true })
                                : api.Stream.fromBytes(new api.Stream(count, periods, rsPeriods, multipliers).toBytes(), { skipna: true });
        assert.equal(stream.skipna, true);
        const bars = parameters.map(() => []), got = parameters.map(() => []), steps = [];
        const value = (k) => (r() < gapRate(k + seed) ? NaN : Math.fround(100 + 20 * r()));
        for (let step = 0; step < 80; ++step) {
          const u = r();
          if (u < 0.35 || bars[0].length === 0 && u < 0.6) {
            const values = Float32Array.from(parameters, (_, k) => value(k));
            stream.push(values).forEach((v, k) => { bars[k].push(values[k]); got[k].push(v); });
            steps.push('push');
          } else if (u < 0.6) {
            const values = Float32Array.from(parameters, (_, k) => value(k));
            stream.amend(values).forEach((v, k) => { bars[k][bars[k].length - 1] = values[k]; got[k][got[k].length - 1] = v; });
            steps.push('amend');
          } else {
            const n = Math.floor(r() * 12), perSymbol = r() < 0.5;
            const history = parameters.map((_, k) => Float32Array.from({ length: n }, () => value(k)));
            const flat = new Float32Array(count * n);
            history.forEach((h, k) => flat.set(h, k * n));
            const averages = stream.feed(perSymbol ? history : flat);
            history.forEach((h, k) => {
              bars[k].push(...h);
              got[k].push(...(perSymbol ? averages[k] : averages.subarray(k * n, (k + 1) * n)));
            });
            steps.push(`feed ${n}`);
          }
        }
        // A last bar with every value, so that no last bar is void and the
        // states can be compared: each that of a plain stream fed the valid
        // values alone.
        const last = Float32Array.from(parameters, (_, k) => 50 + k);
        stream.push(last).forEach((v, k) => { bars[k].push(last[k]); got[k].push(v); });
        const states = stream.toBytes();
        parameters.forEach(([p, rs, m], k) => {
          const what = `${count} symbols, seed ${seed}, symbol ${k} (${p} ${rs} ${m}), ${steps.join(', ')}`;
          sameBits(Float32Array.from(got[k]), api.average(bars[k], p, rs, m, { skipna: true }), what);
          const alone = new api.Stream(1, p, rs, m);
          alone.feed(bars[k].filter((v) => !Number.isNaN(v)), { averages: false });
          assert.deepEqual(states.subarray(96 * k, 96 * (k + 1)), alone.toBytes(), `${what}: the state`);
        });
      }
    }
  });
}

// [what, the steps on a skipna stream of three symbols, the symbols toBytes
// refuses, or null]
const voidBars = [
  ['a last bar amended to NaN', (s) => { s.push([1, 2, 3]); s.amend([NaN, 2, NaN]); }, /the last bar of symbols 0 and 2 was amended/],
  ['a NaN pushed after it', (s) => { s.push([1, 2, 3]); s.amend([1, NaN, 3]); s.push([NaN, NaN, NaN]); }, /of symbol 1 was/],
  ['a feed of NaNs after it', (s) => { s.push([1, 2, 3]); s.amend([NaN, 2, 3]); s.feed([[NaN, NaN], [1, 2], [2, 3]]); }, /of symbol 0 was/],
  ['the next bar pushed', (s) => { s.push([1, 2, 3]); s.amend([NaN, 2, NaN]); s.push([4, 5, 6]); }, null],
  ['amended back', (s) => { s.push([1, 2, 3]); s.amend([NaN, NaN, NaN]); s.amend([1, 2, 3]); }, null],
  ['a feed with a value after it', (s) => { s.push([1, 2, 3]); s.amend([NaN, 2, 3]); s.feed([[4, NaN], [1, 2], [2, 3]]); }, null],
  ['a bar still forming missing', (s) => { s.push([NaN, 1, 2]); s.amend([NaN, 1, 2]); }, null],
];

test('skipna: toBytes refuses while a last bar is amended to a missing value, naming the symbols', () => {
  for (const [what, steps, refused] of voidBars) {
    const stream = new quendral.Stream(3, 2, 1, 1, { skipna: true });
    steps(stream);
    if (refused === null) {
      assert.equal(stream.toBytes().length, 288, what);
    } else {
      assert.throws(() => stream.toBytes(), (e) => e instanceof RangeError && refused.test(e.message) &&
                    /a missing value, which the bytes cannot hold: push the next bar first/.test(e.message), what);
    }
  }
});

test('fromBytes takes an ArrayBuffer, a SharedArrayBuffer or a Uint8Array, with or without skipna', () => {
  const stream = new quendral.Stream(2, 3, 2, 1);
  stream.feed([[1, 2, 3], [4, 5, 6]]);
  const bytes = stream.toBytes(), shared = new SharedArrayBuffer(bytes.length);
  new Uint8Array(shared).set(bytes);
  const want = stream.push([7, NaN], { warn: false });
  for (const [what, from] of [['a SharedArrayBuffer', shared], ['a view of one', new Uint8Array(shared)],
                              ['an ArrayBuffer', bytes.slice().buffer]]) {
    const plain = quendral.Stream.fromBytes(from), skipping = quendral.Stream.fromBytes(from, { skipna: true });
    assert.equal(plain.skipna, false, what);
    sameBits(plain.push([7, NaN], { warn: false }), want, `${what}, plain`);
    assert.deepEqual(plain.toBytes(), stream.toBytes(), `${what}: the states`);
    sameBits(skipping.push([7, NaN]), Float32Array.of(want[0], NaN), `${what}, skipna`);
    assert.deepEqual(skipping.toBytes().subarray(96), bytes.subarray(96), `${what}: skipna left the state of the NaN`);
  }
});

// [what, the call on a plain stream of `symbols`, the message or null]
const gappy = (symbols, missing) => Float32Array.from({ length: symbols }, (_, k) => (missing.includes(k) ? NaN : 10 + k));
const way = 'Pass { skipna: true } to new Stream (or Stream.fromBytes) to leave missing values out.';
const streamWarnings = [
  ['push, one symbol', 3, (s, o) => s.push(gappy(3, [1]), o),
   `1 of 3 values is missing (NaN) in symbol 1; 1 of 3 averages is NaN: every average after a missing value past the warm-up is NaN. ${way}`],
  ['amend, two symbols', 3, (s, o) => { s.push([1, 2, 3], { warn: false }); s.amend(gappy(3, [0, 2]), o); },
   /^2 of 3 values are missing \(NaN\) in symbols 0 and 2; 2 of 3 averages are NaN: /],
  ['seven symbols', 7, (s, o) => s.push(gappy(7, [0, 1, 2, 3, 4, 5, 6]), o), /^7 of 7 values are missing \(NaN\) in symbols 0, 1, 2, 3, 4 and 2 more; 7 of 7/],
  ['feed, series-major', 2, (s, o) => s.feed([1, NaN, 3, 4, 5, 6], o), /^1 of 6 values is missing \(NaN\) in symbol 0; 2 of 6 averages are NaN: /],
  ['feed, one array per symbol', 2, (s, o) => s.feed([[1, 2, 3], [NaN, 5, NaN]], o), /^2 of 6 values are missing \(NaN\) in symbol 1; 2 of 6 averages/],
  ['feed without averages, counted all the same', 2, (s, o) => s.feed([1, NaN, 3, 4, 5, 6], { ...o, averages: false }),
   /^1 of 6 values is missing \(NaN\) in symbol 0; 2 of 6 averages are NaN: .* Pass \{ skipna: true \} to new Stream/],
  ['nothing missing', 2, (s, o) => s.feed([1, 2, 3, Infinity], o), null],
];

test('warn: a plain stream reports the missing values of each call once, by symbol', () => {
  for (const [what, symbols, call, expected] of streamWarnings) {
    for (const skipna of [false, true]) {
      const messages = [];
      call(new quendral.Stream(symbols, 1, 1, 1, { skipna }), { warn: (message) => messages.push(message) });
      if (expected === null || skipna) {
        assert.deepEqual(messages, [], `${what}, skipna ${skipna}`);
      } else {
        assert.equal(messages.length, 1, what);
        if (typeof expected === 'string') assert.equal(messages[0], expected, what);
        else assert.match(messages[0], expected, what);
      }
    }
  }
});
