// Speed of the package in Node.js, medians of one run (the machine is
// shared: compare the ratios, not the figures, with other runs):
//   average    ns per value at 100,000 values (period 14, rsPeriod 14,
//              multiplier 2, as bench/bench.cpp times the C call), through
//              the package into out= (copies in and out, and the count of
//              the averages' NaNs the warning looks at), into a new array
//              (the default: the same, and the new array's memory, whose
//              pages the system gives on first touch: the page faults a
//              call are counted), with warn: false (no count) and the raw
//              export
//   sweep      64 sets over 100,000 values, a 4 x 4 x 4 grid (each rsPeriod
//              shared by 16 sets) and 64 sets with rsPeriods of their own,
//              against average once per set, in both modules
//   stream     Stream.push of one bar for 1 and 5,000 symbols (the states
//              copied in and out of the module each call) against the raw
//              QuendralStreamPush on states left in the module's memory;
//              Stream.feed of 1,000 bars for 1 and 64 symbols, per value,
//              against average; the raw QuendralStreamRows of 1,000 rows
//              of 64 symbols (which the package does not call), per value
// Every call takes a new window of a long random walk, so that no branch
// predictor learns a series.
//
//   node bench/bench.mjs          (from the staged package, build/wasm32/js/package)
import { load, MODULES } from '../src/module.js';
import { bind } from '../src/api.js';

const N = 100000, CALLS = 101;
const walk = new Float32Array(1 << 22);
let x = 100, state = 2026n;
for (let i = 0; i < walk.length; ++i) {
  state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
  x *= 1 + 0.02 * (Number(state >> 11n) / 2 ** 53 - 0.5);
  if (x < 50 || x > 200) x = 100;
  walk[i] = x;
}
let at = 0;
const window = (n) => {
  if (at + n > walk.length) at = 0;
  const w = walk.subarray(at, at + n);
  at += 7919;
  return w;
};

function median(f, calls = CALLS) {
  const times = [];
  for (let k = 0; k < calls; ++k) {
    const start = process.hrtime.bigint();
    f();
    times.push(Number(process.hrtime.bigint() - start));
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

// The medians of `calls` calls of each variant, taken in turns of `turn`
// calls, so that a change in the machine's load falls on each alike; and
// each one's page faults a call.
function alternating(variants, calls = 2 * CALLS, turn = 20) {
  const runs = Object.entries(variants).map(([name, f]) => ({ name, f, times: [], faults: 0 }));
  for (let done = 0; done < calls; done += turn) {
    for (const run of runs) {
      const faults = process.resourceUsage().minorPageFault;
      for (let k = done; k < Math.min(calls, done + turn); ++k) {
        const start = process.hrtime.bigint();
        run.f();
        run.times.push(Number(process.hrtime.bigint() - start));
      }
      run.faults += process.resourceUsage().minorPageFault - faults;
    }
  }
  const middle = (times) => times.sort((a, b) => a - b)[times.length >> 1];
  return {
    times: Object.fromEntries(runs.map((run) => [run.name, middle(run.times)])),
    faults: Object.fromEntries(runs.map((run) => [run.name, run.faults / calls])),
  };
}

// The grid as sweep takes it by default (every combination), the mixed sets
// paired; `sets` each one's parameters in row order.
const grid = { periods: [5, 10, 20, 40], rsPeriods: [5, 9, 14, 30], multipliers: [0.5, 1, 2, 3], options: {}, sets: [] };
for (const p of grid.periods) for (const r of grid.rsPeriods) for (const m of grid.multipliers) grid.sets.push([p, r, m]);
const mixed = { periods: [], rsPeriods: [], multipliers: [], options: { grid: false }, sets: [] };
for (let k = 0; k < 64; ++k) {
  mixed.periods.push(5 + k);
  mixed.rsPeriods.push(3 + 2 * k);
  mixed.multipliers.push(Math.fround(0.5 + k / 32));
  mixed.sets.push([5 + k, 3 + 2 * k, mixed.multipliers[k]]);
}

for (const lanes of Object.keys(MODULES)) {
  const exports = await load(lanes);
  const { average, sweep } = bind(exports);
  const out = new Float32Array(N);
  for (let k = 0; k < 20; ++k) average(window(N), 14, 14, 2, { out }); // warm up both tiers
  const base = Math.ceil(exports.__heap_base.value / 16) * 16;
  exports.memory.grow(Math.ceil((base + 8 * N) / 65536));
  const { times, faults } = alternating({
    packaged: () => average(window(N), 14, 14, 2, { out }),
    fresh: () => average(window(N), 14, 14, 2),
    unchecked: () => average(window(N), 14, 14, 2, { out, warn: false }),
    raw: () => {
      new Float32Array(exports.memory.buffer, base, N).set(window(N));
      exports.Quendral(base, 14, 14, 2, N, base + 4 * N);
    },
  });
  const { packaged, fresh, unchecked, raw } = Object.fromEntries(Object.entries(times).map(([k, t]) => [k, t / N]));
  console.log(`${MODULES[lanes]}: average at ${N} values: ${packaged.toFixed(2)} ns/value (package, out=), ` +
              `${fresh.toFixed(2)} (a new array: ${(fresh / packaged).toFixed(2)} x out=, ` +
              `${faults.fresh.toFixed(0)} page faults a call), ` +
              `${unchecked.toFixed(2)} (out=, warn: false, no count of NaNs), ${raw.toFixed(2)} (raw export)`);

  for (const [name, sets] of [['grid 4x4x4', grid], ['mixed 64', mixed]]) {
    const n = sets.sets.length, options = { ...sets.options, out: new Float32Array(n * N) };
    sweep(window(N), sets.periods, sets.rsPeriods, sets.multipliers, options);
    const swept = median(() => sweep(window(N), sets.periods, sets.rsPeriods, sets.multipliers, options), 15);
    const perSet = median(() => {
      const values = window(N);
      for (const [p, r, m] of sets.sets) average(values, p, r, m, { out });
    }, 15);
    console.log(`${MODULES[lanes]}: sweep ${name} over ${N}: ${(swept / (n * N)).toFixed(2)} ns/value, ` +
                `average per set ${(perSet / (n * N)).toFixed(2)}: ${(perSet / swept).toFixed(2)} x the throughput`);
  }

  const { Stream } = bind(exports);
  for (const symbols of [1, 5000]) {
    const stream = new Stream(symbols, 14, 9, 2);
    const bar = new Float32Array(symbols), averages = new Float32Array(symbols);
    stream.feed(window(symbols * 20));
    const pushed = median(() => stream.push(bar.set(window(symbols)) ?? bar, { out: averages }), 1001);
    const states = base, values = base + 96 * symbols, outputs = values + 4 * symbols;
    if (exports.memory.buffer.byteLength < outputs + 4 * symbols) exports.memory.grow(Math.ceil((outputs + 4 * symbols) / 65536));
    new Uint8Array(exports.memory.buffer, states, 96 * symbols).set(stream.toBytes());
    const bare = median(() => {
      new Float32Array(exports.memory.buffer, values, symbols).set(window(symbols));
      exports.QuendralStreamPush(states, symbols, values, outputs);
    }, 1001);
    console.log(`${MODULES[lanes]}: Stream.push, ${symbols} symbols: ${(pushed / 1000).toFixed(2)} us ` +
                `(${(pushed / symbols).toFixed(1)} ns a symbol), the bare call ${(bare / 1000).toFixed(2)} us: ${(pushed / bare).toFixed(2)} x`);
  }
  for (const symbols of [1, 64]) {
    const bars = symbols === 1 ? N : 1000, history = new Float32Array(symbols * bars), fed = new Float32Array(symbols * bars);
    const once = new Float32Array(bars);
    const stream = new Stream(symbols, 14, 9, 2);
    const feeding = median(() => stream.feed(history.set(window(symbols * bars)) ?? history, { out: fed }), 31);
    const averaging = median(() => {
      history.set(window(symbols * bars));
      for (let k = 0; k < symbols; ++k) average(history.subarray(k * bars, (k + 1) * bars), 14, 9, 2, { out: once });
    }, 31);
    console.log(`${MODULES[lanes]}: Stream.feed, ${symbols} symbols x ${bars} bars: ${(feeding / (symbols * bars)).toFixed(2)} ns/value, ` +
                `average per symbol ${(averaging / (symbols * bars)).toFixed(2)}: ${(averaging / feeding).toFixed(2)} x the throughput`);
  }
  {
    const symbols = 64, bars = 1000;
    const states = base, rows = states + 96 * symbols, outputs = rows + 4 * symbols * bars;
    if (exports.memory.buffer.byteLength < outputs + 4 * symbols * bars) {
      exports.memory.grow(Math.ceil((outputs + 4 * symbols * bars - exports.memory.buffer.byteLength) / 65536));
    }
    for (let k = 0; k < symbols; ++k) exports.QuendralStreamStart(states + 96 * k, 14, 9, 2);
    const rowing = median(() => {
      new Float32Array(exports.memory.buffer, rows, symbols * bars).set(window(symbols * bars));
      exports.QuendralStreamRows(states, symbols, rows, bars, outputs);
    }, 31);
    console.log(`${MODULES[lanes]}: QuendralStreamRows, ${symbols} symbols x ${bars} bars: ${(rowing / (symbols * bars)).toFixed(2)} ns/value`);
  }
}
