// The committed vectors through the package's average in Chromium, bit for
// bit (NaN signs and payloads aside, which WebAssembly leaves open): the
// plain runs into a new array and into `out` (a NaN multiplier refused, `out`
// untouched), and the overlap runs' layouts through an `out` sharing the
// input's memory, which give the plain call's numbers, as the Node.js tests
// run them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { join } from 'node:path';
import { open, required, TIMEOUT } from './browser.mjs';

const pkg = required('QUENDRAL_PACKAGE');
const { readVectors, differences, describeRun, hex } =
  await import(pathToFileURL(join(pkg, 'test', 'vectors.mjs')).href);
const series = readVectors();

// The page: the package from the page's folder, by the import map the chart
// page uses too.
const PAGE = `<!doctype html><meta charset="utf-8"><title>vectors</title><link rel="icon" href="data:,">
<script type="importmap">{"imports": {"quendral": "./quendral/src/index.js"}}</script>
<script type="module">import * as q from 'quendral'; window.quendral = q;</script>`;

const session = await open(required('QUENDRAL_PAGE'), { '/vectors.html': PAGE });
after(() => session.close());

test('the committed vectors through average in Chromium, bit for bit', { timeout: 4 * TIMEOUT }, async () => {
  const { page, errors, outside, failed } = session;
  await page.goto(`${session.server.origin}/vectors.html`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quendral !== undefined);
  const version = await page.browser().version();

  // Words in, words out: no float crosses the protocol as JSON.
  const plain = series.map((s) => ({ input: Array.from(s.input), runs: s.runs.map((r) => ({
    shift: r.shift, period: r.period, rsPeriod: r.rsPeriod,
    multiplier: new Uint32Array(new Float32Array([r.multiplier]).buffer)[0],
  })) }));
  const got = await page.evaluate((all) => {
    const { average, lanes } = window.quendral;
    const floats = (words) => new Float32Array(Uint32Array.from(words).buffer);
    const words = (f) => Array.from(new Uint32Array(f.buffer, f.byteOffset, f.length));
    const results = all.map((s) => s.runs.map((run) => {
      const m = floats([run.multiplier])[0];
      const n = s.input.length;
      if (run.shift === null) {
        const input = floats(s.input);
        const out = new Float32Array(n).fill(-1);
        if (Number.isNaN(m)) {
          let refused = null;
          try { average(input, run.period, run.rsPeriod, m, { out }); } catch (error) { refused = error.message; }
          return { refused, out: words(out) };
        }
        const fresh = average(input, run.period, run.rsPeriod, m, { warn: false });
        average(input, run.period, run.rsPeriod, m, { out, warn: false });
        return { fresh: words(fresh), out: words(out), untouched: words(input) };
      }
      const pad = Math.abs(run.shift);
      const memory = new Float32Array(n + 2 * pad);
      memory.set(floats(s.input), pad);
      const out = memory.subarray(pad + run.shift, pad + run.shift + n);
      const plain = average(floats(s.input), run.period, run.rsPeriod, m, { warn: false });
      average(memory.subarray(pad, pad + n), run.period, run.rsPeriod, m, { out, warn: false });
      return { overlap: words(out), plain: words(plain) };
    }));
    return { lanes, results, userAgent: navigator.userAgent };
  }, plain);

  let runs = 0, overlaps = 0, refused = 0, values = 0;
  const bad = [];
  series.forEach((s, i) => s.runs.forEach((run, j) => {
    const result = got.results[i][j];
    const check = (words, expected, what) => {
      const d = differences(Uint32Array.from(words), expected);
      if (d.length) {
        bad.push(`${describeRun(s, run)} ${what}: ${d.length} differ, first at ${d[0]}: ` +
                 `got ${hex(words[d[0]])}, expected ${hex(expected[d[0]])}`);
      }
      values += words.length;
    };
    if (run.shift === null && Number.isNaN(run.multiplier)) {
      assert.match(result.refused ?? 'not refused', /^multiplier must be a number, not NaN$/, describeRun(s, run));
      assert.ok(result.out.every((w) => w === result.out[0]) && new Float32Array(Uint32Array.from(result.out).buffer)[0] === -1,
                `${describeRun(s, run)}: out written`);
      ++refused;
    } else if (run.shift === null) {
      check(result.fresh, run.expected, 'new array');
      check(result.out, run.expected, 'out');
      assert.deepEqual(result.untouched, Array.from(s.input), `${describeRun(s, run)}: the input is left as it was`);
    } else {
      check(result.overlap, Uint32Array.from(result.plain), 'overlap, against the plain call');
      ++overlaps;
    }
    ++runs;
  }));
  console.log(`${version} (${got.userAgent}), lanes ${got.lanes}: ${series.length} series, ${runs} runs ` +
              `(${overlaps} overlapping, ${refused} with a NaN multiplier refused), ${values} floats compared, ` +
              `${bad.length} runs differ`);
  assert.deepEqual(bad, []);
  assert.ok(overlaps >= 72, `only ${overlaps} overlap runs`);
  assert.equal(got.lanes, 'simd128', 'Chromium runs WebAssembly SIMD: the module of the lanes should load');
  assert.deepEqual(errors, []);
  assert.deepEqual(outside, []);
  assert.deepEqual(failed, []);
});
