// Speed of the package in Node.js, medians of one run (the machine is
// shared: compare the ratios, not the figures, with other runs):
//   average    ns per value at 100,000 values (period 14, rsPeriod 14,
//              multiplier 2, as bench/bench.cpp times the C call), through
//              the package (copies in and out) and the raw export
//   sweep      64 sets over 100,000 values, a 4 x 4 x 4 grid (each rsPeriod
//              shared by 16 sets) and 64 sets with rsPeriods of their own,
//              against average once per set, in both modules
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

const grid = { periods: [], rsPeriods: [], multipliers: [] };
const mixed = { periods: [], rsPeriods: [], multipliers: [] };
for (let k = 0; k < 64; ++k) {
  grid.periods.push([5, 10, 20, 40][k & 3]);
  grid.rsPeriods.push([5, 9, 14, 30][(k >> 2) & 3]);
  grid.multipliers.push([0.5, 1, 2, 3][k >> 4]);
  mixed.periods.push(5 + k);
  mixed.rsPeriods.push(3 + 2 * k);
  mixed.multipliers.push(Math.fround(0.5 + k / 32));
}

for (const lanes of Object.keys(MODULES)) {
  const exports = await load(lanes);
  const { average, sweep } = bind(exports);
  const out = new Float32Array(N);
  for (let k = 0; k < 20; ++k) average(window(N), 14, 14, 2, { out }); // warm up both tiers
  const packaged = median(() => average(window(N), 14, 14, 2, { out })) / N;

  const base = Math.ceil(exports.__heap_base.value / 16) * 16;
  exports.memory.grow(Math.ceil((base + 8 * N) / 65536));
  const memory = new Float32Array(exports.memory.buffer);
  const raw = median(() => {
    memory.set(window(N), base / 4);
    exports.Quendral(base, 14, 14, 2, N, base + 4 * N);
  }) / N;
  console.log(`${MODULES[lanes]}: average at ${N} values: ${packaged.toFixed(2)} ns/value (package), ${raw.toFixed(2)} (raw export)`);

  for (const [name, sets] of [['grid 4x4x4', grid], ['mixed 64', mixed]]) {
    const n = sets.periods.length;
    const rows = new Float32Array(n * N);
    sweep(window(N), sets.periods, sets.rsPeriods, sets.multipliers, { out: rows });
    const swept = median(() => sweep(window(N), sets.periods, sets.rsPeriods, sets.multipliers, { out: rows }), 15);
    const perSet = median(() => {
      const values = window(N);
      for (let k = 0; k < n; ++k) average(values, sets.periods[k], sets.rsPeriods[k], sets.multipliers[k], { out });
    }, 15);
    console.log(`${MODULES[lanes]}: sweep ${name} over ${N}: ${(swept / (n * N)).toFixed(2)} ns/value, ` +
                `average per set ${(perSet / (n * N)).toFixed(2)}: ${(perSet / swept).toFixed(2)} x the throughput`);
  }
}
