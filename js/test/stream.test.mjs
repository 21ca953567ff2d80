// Stream against average, bit for bit (NaN signs and payloads aside), in the
// package and over each module: any split of the series into feeds and
// pushes, amends, saved bytes taken back mid-series (in this module and the
// other), the C library's committed saved state, and refused bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { load, MODULES } from '../src/module.js';
import { bind } from '../src/api.js';
import * as quendral from '../src/index.js';
import { readVectors, differences, bitsOf, floatsOf, hex } from './vectors.mjs';
import { apis, random } from './common.mjs';

const INT_MAX = 2147483647;
const vectorSeries = readVectors().map((s) => floatsOf(s.input));

// Symbol k's series: a series of the committed vectors (NaNs, infinities,
// subnormals, signed zeros, prices), repeated to n bars.
function seriesOf(k, n) {
  const source = vectorSeries[(k * 7) % vectorSeries.length];
  return Float32Array.from({ length: n }, (_, t) => source[t % source.length]);
}

// Parameters for each symbol: mixed (warm-ups ending before, at and after
// the series' end, rsPeriod 0, NaN and negative multipliers), the same but
// with short warm-ups only (so that a block of many symbols' pushes all
// blend, which takes them in lanes), or one set shared by all.
const N = 120;
const schemes = {
  mixed: (k) => [[0, 1, 2, 5, 14, 62, N - 2, N - 1, N, INT_MAX][k % 10], [0, 1, 9, 30, 2][(k * 3) % 5],
                 [2, 0, 1, -1, 0.5, 10, NaN][(k * 5) % 7]],
  'short warm-ups': (k) => [[0, 1, 2, 5, 14, 3, 9][k % 7], [0, 1, 9, 30, 2][(k * 3) % 5],
                            [2, 0, 1, -1, 0.5, 10, NaN][(k * 5) % 7]],
  shared: () => [14, 9, 2],
};

function symbolsOf(count, scheme, n = N) {
  return Array.from({ length: count }, (_, k) => {
    const [period, rsPeriod, multiplier] = schemes[scheme](k);
    return { series: seriesOf(k, n), period, rsPeriod, multiplier };
  });
}

// The package refuses a NaN multiplier, which the C library takes: such
// states are made by a module's own QuendralStreamStart (as a C host saves
// them) and taken by fromBytes, and their averages are the raw Quendral's.
const raw = await load('scalar');
const rawBase = Math.ceil(raw.__heap_base.value / 16) * 16;

function rawMemory(bytes) {
  const need = rawBase + bytes - raw.memory.buffer.byteLength;
  if (need > 0) raw.memory.grow(Math.ceil(need / 65536));
}

function rawStates(symbols) {
  rawMemory(96 * symbols.length);
  symbols.forEach((s, k) => assert.equal(raw.QuendralStreamStart(rawBase + 96 * k, s.period, s.rsPeriod, s.multiplier), 1));
  return new Uint8Array(raw.memory.buffer, rawBase, 96 * symbols.length).slice();
}

function averageOf(average, s) {
  if (!Number.isNaN(s.multiplier)) return average(s.series, s.period, s.rsPeriod, s.multiplier, { warn: false });
  const n = s.series.length;
  rawMemory(8 * n);
  new Float32Array(raw.memory.buffer, rawBase, n).set(s.series);
  assert.equal(raw.Quendral(rawBase, s.period, s.rsPeriod, s.multiplier, n, rawBase + 4 * n), n);
  return new Float32Array(raw.memory.buffer, rawBase + 4 * n, n).slice();
}

function streamOf(api, symbols) {
  if (symbols.some((s) => Number.isNaN(s.multiplier))) return api.Stream.fromBytes(rawStates(symbols));
  return new api.Stream(symbols.length, symbols.map((s) => s.period), symbols.map((s) => s.rsPeriod),
                        symbols.map((s) => s.multiplier));
}

// The splits: steps of feeds (count bars, the history in one of its
// forms) and pushes of one bar, covering the series.
const push = { push: true };
const feed = (count, form = 'flat', averages = true) => ({ count, form, averages });
const splits = {
  'one feed': (n) => [feed(n)],
  'every bar pushed': (n) => Array(n).fill(push),
  'every bar fed alone': (n) => Array(n).fill(feed(1)),
  'pushes, then one feed': (n) => [push, push, push, feed(n - 3)],
  'feeds in the other forms, a push, an empty feed': (n) =>
    [feed(7, 'perSymbol'), feed(16, 'float64'), push, feed(0), feed(20, 'numbers'), push, feed(n - 45, 'perSymbol')],
  'a warm-up without averages, then pushes and a feed': (n) => [feed(40, 'flat', false), ...Array(13).fill(push), feed(n - 53)],
  'random sizes': (n) => {
    const r = random(n), steps = [];
    for (let left = n; left > 0;) {
      const count = Math.min(left, Math.floor(r() * 30));
      if (r() < 0.3) {
        steps.push(push);
        --left;
      } else {
        steps.push(feed(count, ['flat', 'float64', 'perSymbol', 'numbers'][Math.floor(r() * 4)]));
        left -= count;
      }
    }
    return steps;
  },
};

function historyOf(symbols, t, count, form) {
  const parts = symbols.map((s) => s.series.subarray(t, t + count));
  if (form === 'perSymbol') return parts;
  const flat = new Float32Array(symbols.length * count);
  parts.forEach((p, k) => flat.set(p, k * count));
  return form === 'float64' ? Float64Array.from(flat) : form === 'numbers' ? Array.from(flat) : flat;
}

// Runs the steps on a stream; the averages of every bar (NaN where a step
// gave none), one array per symbol.
function run(stream, symbols, steps, from = 0) {
  const n = symbols[0].series.length;
  const got = symbols.map(() => new Float32Array(n).fill(NaN));
  let t = from;
  for (const step of steps) {
    if (step.push) {
      const bar = stream.push(Float32Array.from(symbols, (s) => s.series[t]));
      bar.forEach((v, k) => (got[k][t] = v));
      ++t;
      continue;
    }
    const averages = stream.feed(historyOf(symbols, t, step.count, step.form), { averages: step.averages });
    if (step.averages) {
      symbols.forEach((_, k) => got[k].set(step.form === 'perSymbol' ? averages[k] : averages.subarray(k * step.count, (k + 1) * step.count), t));
    } else {
      assert.equal(averages, undefined);
    }
    t += step.count;
  }
  assert.equal(t, n, 'the steps cover the series');
  return got;
}

function sameBits(got, expected, what) {
  const bad = differences(bitsOf(got), bitsOf(expected));
  assert.deepEqual(bad, [], `${what}: ${bad.length} differ, first at bar ${bad[0]}: ` +
                            `got ${hex(bitsOf(got)[bad[0]])}, expected ${hex(bitsOf(expected)[bad[0]])}`);
}

function matchesAverage(api, symbols, got, what, from = 0) {
  symbols.forEach((s, k) => {
    const expected = averageOf(api.average, s);
    sameBits(got[k].subarray(from), expected.subarray(from), `${what}, symbol ${k} (${s.period} ${s.rsPeriod} ${s.multiplier})`);
  });
}

const counts = [1, 2, 3, 5, 8, 9, 17, 37]; // 37: a block of pushes in lanes and five past it

for (const [name, api] of apis) {
  test(`${name}: any split into feeds and pushes gives average's bits`, () => {
    for (const count of counts) {
      for (const scheme of Object.keys(schemes)) {
        const symbols = symbolsOf(count, scheme);
        for (const [split, steps] of Object.entries(splits)) {
          const got = run(streamOf(api, symbols), symbols, steps(N));
          const warm = steps(N)[0].averages === false ? steps(N)[0].count : 0;
          matchesAverage(api, symbols, got, `${count} symbols, ${scheme}, ${split}`, warm);
        }
      }
    }
  });

  test(`${name}: a push and any amends are one push of the last value`, () => {
    const junk = [NaN, Infinity, -Infinity, -0, 0, 3e38, 1e-45, -5];
    for (const count of [1, 2, 5, 37]) {
      for (const scheme of Object.keys(schemes)) {
        const symbols = symbolsOf(count, scheme, 40);
        for (const before of ['pushes', 'a feed']) {
          // Amended at every bar, from the first (nothing to go back to but
          // the fresh state) through the warm-ups' ends.
          const plain = streamOf(api, symbols), amended = streamOf(api, symbols);
          const got = symbols.map(() => new Float32Array(40));
          for (let t = 0; t < 40; ++t) {
            const bar = Float32Array.from(symbols, (s) => s.series[t]);
            if (before === 'a feed' && t > 0 && t % 13 === 0) {
              // The last bar taken by a feed (one series read ahead, or lanes).
              const history = historyOf(symbols, t, 1, 'flat');
              plain.feed(history);
              amended.feed(Float32Array.from(symbols, (_, k) => junk[(t + k) % junk.length]));
            } else {
              plain.push(bar);
              amended.push(Float32Array.from(symbols, (_, k) => junk[(t + k) % junk.length]));
            }
            for (let a = 0; a < t % 3; ++a) amended.amend(Float32Array.from(symbols, (_, k) => junk[(t + a + k + 1) % junk.length]));
            amended.amend(bar).forEach((v, k) => (got[k][t] = v));
            assert.deepEqual(amended.toBytes(), plain.toBytes(), `${count} symbols, ${scheme}, ${before}, bar ${t}: the states`);
          }
          matchesAverage(api, symbols, got, `${count} symbols, ${scheme}, ${before}, amended`);
        }
      }
    }
  });

  test(`${name}: bytes saved mid-series continue bit for bit, here and in the other modules`, () => {
    for (const count of [1, 3, 9]) {
      const symbols = symbolsOf(count, 'mixed');
      for (const at of [0, 1, 2, 13, 15, 61, 63, N - 1]) {
        const stream = streamOf(api, symbols);
        run(stream, symbols.map((s) => ({ ...s, series: s.series.subarray(0, at) })), at ? [feed(at - 1), push] : []);
        const saved = stream.toBytes(), copy = saved.slice();
        assert.equal(saved.length, 96 * count);
        for (const [other, otherApi] of apis) {
          const restored = otherApi.Stream.fromBytes(at % 2 ? saved : saved.buffer.slice(0));
          assert.equal(restored.symbols, count);
          const rest = [push, feed(N - at - 1)].filter((s) => at < N - 1 || s.push);
          const got = run(restored, symbols, rest, at);
          matchesAverage(api, symbols, got, `${count} symbols saved after ${at} bars, continued in ${other}`, at);
        }
        // The saved bytes are a copy, and fromBytes took one: the streams
        // went on, they stayed.
        stream.push(Float32Array.from(symbols, (s) => s.series[at]));
        assert.deepEqual(saved, copy, 'the saved bytes changed');
        assert.notDeepEqual(stream.toBytes(), saved);
      }
    }
  });
}

// A state's bytes as words, each NaN field (floats at 16 to 28, doubles
// at 40 to 88) as NaN whatever its sign and payload.
function stateFields(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, 96), fields = [];
  for (let at = 0; at < 96;) {
    const double = at >= 40 && at < 88, float = at >= 16 && at < 28, size = double ? 8 : 4;
    const value = double ? view.getFloat64(at, true) : float ? view.getFloat32(at, true) : 0;
    if ((double || float) && Number.isNaN(value)) fields.push('NaN');
    else fields.push(hex(view.getUint32(at, true)) + (double ? hex(view.getUint32(at + 4, true)) : ''));
    at += size;
  }
  return fields;
}

// Rows, which the package does not call (it feeds series), through each
// module's raw exports: time-major frames of symbols that fill the lanes'
// groups, part of one and none, mixed with feeds of the same states, in
// random splits, some longer than a block of rows.
for (const lanes of Object.keys(MODULES)) {
  test(`${MODULES[lanes]}: raw Rows and Feed in any split give average's bits`, async () => {
    const exports = await load(lanes);
    const { average } = bind(exports);
    const { memory, QuendralStreamStart, QuendralStreamRows, QuendralStreamFeed } = exports;
    const base = Math.ceil(exports.__heap_base.value / 16) * 16, n = 600;
    const sizes = [1, 2, 3, 8, 9, 30, 257, 300];
    for (const count of [2, 3, 5, 7, 10, 13, 29]) {
      for (const scheme of Object.keys(schemes)) {
        const symbols = symbolsOf(count, scheme, n), r = random(31 * count + scheme.length);
        const states = base, input = states + 96 * count, output = input + 4 * count * n;
        const need = output + 4 * count * n;
        if (memory.buffer.byteLength < need) memory.grow(Math.ceil((need - memory.buffer.byteLength) / 65536));
        symbols.forEach((s, k) => assert.equal(QuendralStreamStart(states + 96 * k, s.period, s.rsPeriod, s.multiplier), 1));
        const got = symbols.map(() => new Float32Array(n));
        const calls = [];
        for (let t = 0; t < n;) {
          const bars = Math.min(n - t, sizes[Math.floor(r() * sizes.length)]), rows = r() < 0.7;
          // Rows: bar b of symbol k at b * count + k; Feed: at k * bars + b.
          const at = (k, b) => (rows ? b * count + k : k * bars + b);
          const inputs = new Float32Array(memory.buffer, input, count * bars);
          symbols.forEach((s, k) => { for (let b = 0; b < bars; ++b) inputs[at(k, b)] = s.series[t + b]; });
          const call = rows ? QuendralStreamRows : QuendralStreamFeed;
          assert.equal(call(states, count, input, bars, output), count);
          const outputs = new Float32Array(memory.buffer, output, count * bars);
          got.forEach((g, k) => { for (let b = 0; b < bars; ++b) g[t + b] = outputs[at(k, b)]; });
          calls.push(`${rows ? 'rows' : 'feed'} ${bars}`);
          t += bars;
        }
        const after = new Uint8Array(memory.buffer, states, 96 * count).slice();
        symbols.forEach((s, k) => {
          const what = `${count} symbols, ${scheme}, ${calls.join(', ')}: symbol ${k} (${s.period} ${s.rsPeriod} ${s.multiplier})`;
          sameBits(got[k], averageOf(average, s), what);
          // The state, against one symbol's feed of the whole series (no
          // lanes): a NaN in an average stays there after the output has
          // become NaN for other reasons, and shows only in the bytes.
          QuendralStreamStart(states, s.period, s.rsPeriod, s.multiplier);
          new Float32Array(memory.buffer, input, n).set(s.series);
          assert.equal(QuendralStreamFeed(states, 1, input, n, 0), 1);
          assert.deepEqual(stateFields(after.subarray(96 * k, 96 * (k + 1))),
                           stateFields(new Uint8Array(memory.buffer, states, 96)), `${what}: the state`);
        });
      }
    }
  });
}

// tests/stream/fixture.txt (its format is tests/test_stream.cpp's): a state
// the C library saved, which every target makes from the same bars and
// continues to the same averages.
function readFixture() {
  const file = process.env.QUENDRAL_STREAM_FIXTURE;
  if (!file) throw new Error('QUENDRAL_STREAM_FIXTURE must name tests/stream/fixture.txt');
  const f = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const [key, ...words] = line.trim().split(/\s+/);
    f[key] = words;
  }
  const floats = (words) => floatsOf(words.map((w) => parseInt(w, 16)));
  return {
    period: Number(f.parameters[0]), rsPeriod: Number(f.parameters[1]), multiplier: floats([f.parameters[2]])[0],
    bars: Number(f.bars[0]), inputs: floats(f.inputs), outputs: floats(f.outputs),
    state: Uint8Array.from(f.state[0].match(/../g), (h) => parseInt(h, 16)),
  };
}

for (const [name, api] of apis) {
  test(`${name}: the C library's saved state is the same bytes and continues bit for bit`, () => {
    const f = readFixture();
    assert.equal(f.state.length, 96);
    assert.equal(f.inputs.length, f.bars + f.outputs.length);
    const history = f.inputs.subarray(0, f.bars), later = f.inputs.subarray(f.bars);
    const fed = new api.Stream(1, f.period, f.rsPeriod, f.multiplier);
    fed.feed(history, { averages: false });
    assert.deepEqual(fed.toBytes(), f.state, 'a feed made other bytes');
    const pushed = new api.Stream(1, f.period, f.rsPeriod, f.multiplier);
    for (const x of history) pushed.push(x);
    assert.deepEqual(pushed.toBytes(), f.state, 'pushes made other bytes');

    // Two symbols of the saved state (lanes), and one pushed bar by bar.
    const two = new Uint8Array(192);
    two.set(f.state, 0);
    two.set(f.state, 96);
    const both = api.Stream.fromBytes(two).feed([later, later]);
    sameBits(both[0], f.outputs, 'fed, symbol 0');
    sameBits(both[1], f.outputs, 'fed, symbol 1');
    const one = api.Stream.fromBytes(f.state);
    sameBits(Float32Array.from(later, (x) => one.push(x)[0]), f.outputs, 'pushed');
  });
}

// ---- Refusals -------------------------------------------------------------

// A stream's bytes, a bar in: [what, the change to state 1 of 3, pattern].
const badBytes = [
  ['zeroed', (b) => b.fill(0), /state 1 \(bytes 96 to 191\) is not a state/],
  ['a flipped bit of the tag', (b) => (b[1] ^= 1), /state 1 /],
  ['another version', (b) => (b[4] = 2), /state 1 /],
  ['a negative period', (b) => (b[11] = 0x80), /state 1 /],
  ['a negative rsPeriod', (b) => (b[15] = 0xff), /state 1 /],
  ['a reserved byte set', (b) => (b[29] = 1), /state 1 /],
  ['the last reserved byte set', (b) => (b[95] = 1), /state 1 /],
];

test('fromBytes refuses what is not whole states of the layout, and changes nothing', () => {
  const stream = new quendral.Stream(3, 14, 9, 2);
  stream.push([1, 2, 3]);
  const good = stream.toBytes();
  for (const [what, change, message] of badBytes) {
    const bytes = good.slice();
    change(bytes.subarray(96, 192));
    const copy = bytes.slice();
    assert.throws(() => quendral.Stream.fromBytes(bytes), (e) => e instanceof RangeError && message.test(e.message), what);
    assert.deepEqual(bytes, copy, `${what}: the bytes were changed`);
  }
  const kinds = [
    ['no bytes', new Uint8Array(0), RangeError, /whole states of 96 bytes, not 0 bytes/],
    ['a byte short', good.subarray(1), RangeError, /not 287 bytes/],
    ['a byte over', new Uint8Array(97), RangeError, /not 97 bytes/],
    ['an array of numbers', Array.from(good), TypeError, /bytes must be a Uint8Array, an ArrayBuffer or a SharedArrayBuffer .* not an array of length 288/],
    ['a string', 'QStr', TypeError, /not "QStr"/],
    ['an Int8Array', new Int8Array(96), TypeError, /not Int8Array\(96\)/],
  ];
  for (const [what, bytes, error, message] of kinds) {
    assert.throws(() => quendral.Stream.fromBytes(bytes), (e) => e instanceof error && message.test(e.message), what);
  }
  assert.deepEqual(stream.toBytes(), good);
});

test('each bad argument throws, naming it and its value, and changes no state and no out', () => {
  const make = (...args) => () => new quendral.Stream(...args);
  const constructorCases = [
    ['symbols 0', make(0, 1, 1, 1), RangeError, /symbols must be a whole number from 1 to 2147483647, not 0/],
    ['symbols fractional', make(1.5, 1, 1, 1), RangeError, /symbols .* not 1\.5/],
    ['symbols a string', make('2', 1, 1, 1), TypeError, /symbols must be a number, not "2"/],
    ['period negative', make(2, -1, 1, 1), RangeError, /period must be a whole number from 0 to 2147483647, not -1/],
    ['a period of one symbol fractional', make(2, [1, 2.5], 1, 1), RangeError, /period\[1\] .* not 2\.5/],
    ['rsPeriod one short', make(3, 1, [1, 2], 1), RangeError, /rsPeriod has 2 values, not one number or one for each of the 3 symbols/],
    ['rsPeriod a string', make(2, 1, '9', 1), TypeError, /rsPeriod must be a number or one per symbol .* not "9"/],
    ['multiplier of a symbol a string', make(2, 1, 1, [1, '2']), TypeError, /multiplier\[1\] must be a number, not "2"/],
    ['multiplier missing', make(2, 1, 1), TypeError, /multiplier must be a number or one per symbol .* not undefined/],
    ['multiplier NaN', make(2, 1, 1, NaN), RangeError, /multiplier must be a number, not NaN/],
    ['a multiplier past the float range', make(2, 1, 1, [1, 4e38]), RangeError, /multiplier\[1\] 4e\+38 is beyond the single-precision range/],
    ['skipna a string', make(2, 1, 1, 1, { skipna: 'yes' }), TypeError, /skipna must be true or false, not "yes"/],
    ['an option of average', make(2, 1, 1, 1, { warmup: 'nan' }), TypeError, /unknown option "warmup" \(there is skipna\)/],
    ['options a number', make(2, 1, 1, 1, 1), TypeError, /options must be an object, not 1/],
    ['fromBytes with options of another kind', () => quendral.Stream.fromBytes(new quendral.Stream(1, 1, 1, 1).toBytes(), 'skipna'),
     TypeError, /options must be an object, not "skipna"/],
  ];
  for (const [what, call, error, message] of constructorCases) {
    assert.throws(call, (e) => e instanceof error && message.test(e.message), what);
  }

  const stream = new quendral.Stream(2, [3, 5], 2, 1);
  stream.feed([[1, 2, 3], [4, 5, 6]]);
  const before = stream.toBytes();
  const out2 = () => new Float32Array(2).fill(-7);
  const callCases = [
    ['push: values one short', (o) => stream.push([1], o), RangeError, /values has 1 values, not one for each of the 2 symbols/],
    ['push: a number for two symbols', (o) => stream.push(1, o), TypeError, /values must be .* not 1/],
    ['push: values with a string', (o) => stream.push([1, '2'], o), TypeError, /values\[1\] must be a number, not "2"/],
    ['push: values an Int32Array', (o) => stream.push(new Int32Array(2), o), TypeError, /not Int32Array\(2\)/],
    ['push: out a Float64Array', () => stream.push([1, 2], { out: new Float64Array(2) }), TypeError, /out must be a Float32Array, not Float64Array\(2\)/],
    ['push: out too long', () => stream.push([1, 2], { out: new Float32Array(3).fill(-7) }), RangeError, /out has 3 values, not one for each of the symbols \(2\)/],
    ['push: an unknown option', () => stream.push([1, 2], { output: out2() }), TypeError, /unknown option "output" \(there are out and warn\)/],
    ['push: warn a string', (o) => stream.push([1, NaN], { ...o, warn: 'once' }), TypeError, /warn must be false, true or a function/],
    ['amend: skipna, which is the stream\'s', (o) => stream.amend([1, NaN], { ...o, skipna: true }), TypeError, /unknown option "skipna"/],
    ['amend: values too long', (o) => stream.amend([1, 2, 3], o), RangeError, /values has 3 values/],
    ['feed: a history of 5 values for 2 symbols', () => stream.feed(new Float32Array(5)), RangeError, /history has 5 values, not a whole number of bars for each of the 2 symbols/],
    ['feed: one series for 2 symbols', () => stream.feed([[1, 2]]), RangeError, /history has 1 series, not one for each of the 2 symbols/],
    ['feed: series of other lengths', () => stream.feed([[1, 2], [1]]), RangeError, /history\[1\] has 1 bars and history\[0\] 2/],
    ['feed: a series a string', () => stream.feed([[1], 'ab']), TypeError, /history\[1\] must be .* not "ab"/],
    ['feed: a number in a series', () => stream.feed([[1], [null]]), TypeError, /history\[1\]\[0\] must be a number, not null/],
    ['feed: history a number', () => stream.feed(3), TypeError, /history must be .* not 3/],
    ['feed: out of another length', () => stream.feed(new Float32Array(4), { out: new Float32Array(2).fill(-7) }), RangeError, /out has 2 values, not history.length \(4\)/],
    ['feed: out for one array per symbol', () => stream.feed([[1], [2]], { out: out2() }), TypeError, /out is for a history of one array/],
    ['feed: out without averages', () => stream.feed([1, 2], { out: out2(), averages: false }), TypeError, /averages is false/],
    ['feed: averages a string', () => stream.feed([1, 2], { averages: 'no' }), TypeError, /averages must be true or false, not "no"/],
    ['feed: warn a number', () => stream.feed([1, NaN], { warn: 1 }), TypeError, /warn must be false, true or a function .* not 1/],
    ['feed: an unknown option', () => stream.feed([1, 2], { skipna: true }), TypeError, /unknown option "skipna" \(there are out, averages and warn\)/],
  ];
  for (const [what, call, error, message] of callCases) {
    const out = out2();
    assert.throws(() => call({ out }), (e) => e instanceof error && message.test(e.message), what);
    assert.ok(out.every((v) => v === -7), `${what}: out written`);
    assert.deepEqual(stream.toBytes(), before, `${what}: the states changed`);
  }

  // An amend before a symbol's first bar: that symbol named, nothing
  // changed. [what, the states (f fresh, b with a bar), skipna, the bar
  // pushed first or null, the amend, the symbol named or null]
  const withBar = new quendral.Stream(1, 1, 1, 1);
  withBar.feed([1], { averages: false });
  const states = { f: new quendral.Stream(1, 1, 1, 1).toBytes(), b: withBar.toBytes() };
  const noBar = [
    ['the last of three', 'bbf', false, null, [1, 2, 3], 2],
    ['the first of two', 'fb', false, null, [1, 2], 0],
    ['skipna, a NaN', 'fb', true, null, [NaN, 2], 0],
    ['skipna, after a missing bar still forming', 'fb', true, [NaN, 3], [1, 2], null],
  ];
  for (const [what, layout, skipna, pushed, amended, symbol] of noBar) {
    const restored = quendral.Stream.fromBytes(Uint8Array.from([...layout].flatMap((c) => [...states[c]])), { skipna });
    if (pushed) restored.push(pushed);
    const saved = restored.toBytes(), out = new Float32Array(layout.length).fill(-7);
    if (symbol === null) {
      restored.amend(amended, { out });
      continue;
    }
    assert.throws(() => restored.amend(amended, { out }), (e) => e instanceof RangeError &&
                  new RegExp(`^amend: symbol ${symbol} has no bar yet to amend`).test(e.message), what);
    assert.deepEqual(restored.toBytes(), saved, `${what}: the states changed`);
    assert.ok(out.every((v) => v === -7), `${what}: out written`);
    assert.doesNotThrow(() => restored.push(amended), `${what}: the stream goes on`);
  }
});

test('a stream too large for the module is a RangeError before anything changes', () => {
  const stream = new quendral.Stream(2, 1, 1, 1);
  const before = stream.toBytes();
  assert.throws(() => stream.feed(new Float32Array(2 ** 29)), (e) => e instanceof RangeError && /history needs \d+ bytes/.test(e.message));
  assert.deepEqual(stream.toBytes(), before);
});

test('feed and push write into out, which may be their own input', () => {
  const history = Float32Array.from({ length: 2 * 50 }, (_, i) => 100 + Math.cos(i / 3) * (i % 7));
  const expected = new quendral.Stream(2, [3, 20], 9, 2).feed(history);
  const stream = new quendral.Stream(2, [3, 20], 9, 2), inPlace = history.slice();
  assert.equal(stream.feed(inPlace, { out: inPlace }), inPlace);
  sameBits(inPlace, expected, 'a feed over its own history');
  const bar = Float32Array.of(101, 99);
  const next = new quendral.Stream(2, [3, 20], 9, 2);
  next.feed(history);
  const want = next.push(bar);
  assert.equal(stream.push(bar, { out: bar }), bar);
  sameBits(bar, want, 'a push over its own values');
});
