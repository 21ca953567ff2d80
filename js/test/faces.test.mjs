// The calls the Python package answers alike (tests/faces/faces.json,
// named by QUENDRAL_FACES, whose expected bits come from the reference, not
// from either package): the same bits for skipna, the warm-up as missing,
// the sweep's defaults, an out that is the input and a Stream that leaves
// missing values out, and the same refusals; over each module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { apis } from './common.mjs';
import { differences, bitsOf } from './vectors.mjs';

const file = process.env.QUENDRAL_FACES;
if (!file) throw new Error('QUENDRAL_FACES must name tests/faces/faces.json');
const { cases } = JSON.parse(readFileSync(file, 'utf8'));

const series = (row) => Float32Array.from(row, (v) => (v === null ? NaN : v));
const words = (hex) => Uint32Array.from(hex, (w) => parseInt(w, 16));
function sameBits(got, expected, what) {
  const bad = differences(bitsOf(got), words(expected));
  assert.deepEqual(bad, [], `${what}: ${bad.length} differ, first at ${bad[0]}`);
}

for (const [name, api] of apis) {
  for (const c of cases) {
    test(`${name}: ${c.name}`, () => {
      const { period: p, rs_period: r } = c;
      const m = c.multiplier === 'nan' ? NaN : c.multiplier;
      const options = { ...c.options, warn: false };
      switch (c.call) {
        case 'average':
          sameBits(api.average(series(c.values), p, r, m, options), c.expect, c.name);
          break;
        case 'average_in_place': {
          const x = series(c.values);
          assert.equal(api.average(x, p, r, m, { out: x }), x);
          sameBits(x, c.expect, c.name);
          break;
        }
        case 'sweep': {
          const n = c.values.length;
          const got = api.sweep(series(c.values), p, r, m, options);
          assert.equal(got.length, n * c.sets.length);
          c.expect.forEach((e, k) => sameBits(got.subarray(k * n, (k + 1) * n), e, `${c.name}, set ${c.sets[k]}`));
          break;
        }
        case 'stream': {
          const s = new api.Stream(c.symbols, p, r, m, { skipna: true });
          c.ops.forEach(([op, given], step) => {
            if (op === 'feed') {
              const got = s.feed(given.map(series), { warn: false });
              c.expect[step].forEach((e, k) => sameBits(got[k], e, `step ${step}, symbol ${k}`));
            } else {
              sameBits(s[op](series(given), { warn: false }), c.expect[step], `step ${step} (${op})`);
            }
          });
          break;
        }
        default:
          assert.throws(() => api.average(series(c.values), p, r, m), (e) => e instanceof RangeError && e.message.includes(c.argument));
      }
    });
  }
}
