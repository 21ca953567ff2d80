// The chart page in Chromium, as a trader uses it: the sample series with
// the strength-weighted average and the plain exponential average, each
// plotted value the package's average on the page's data, bit for bit (the
// same module in Node.js gives the expected values); a slider moved with the
// keyboard and the chart redrawn with the new period; the multiplier typed
// in; the values under the cursor; a file of 5,000 bars opened and the
// redraw after each slider move timed (printed, not asserted: speed is
// measured, never a test's condition); a screenshot kept in the build folder.
// The folder is the build's staged page, or the release's unpacked one
// (QUENDRAL_PAGE), served by the tests' own server or, with QUENDRAL_ORIGIN,
// by whatever server already serves it there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { open, required, TIMEOUT } from './browser.mjs';

const pkg = required('QUENDRAL_PACKAGE');
const root = required('QUENDRAL_PAGE');
const artefacts = required('QUENDRAL_ARTEFACTS');
await mkdir(artefacts, { recursive: true });
const { average } = await import(pathToFileURL(join(pkg, 'src', 'index.js')).href);
const { differences, bitsOf, hex } = await import(pathToFileURL(join(pkg, 'test', 'vectors.mjs')).href);

// The sample as the page should read it: date,close, oldest first.
const sample = (await readFile(join(root, 'closes.csv'), 'utf8')).trim().split('\n').slice(1).map((l) => l.split(','));
const sampleTimes = sample.map(([date]) => date);
const sampleCloses = Float32Array.from(sample, ([, close]) => Number(close));

const session = await open(root, {}, { origin: process.env.QUENDRAL_ORIGIN });
after(() => session.close());
const { page } = session;

async function plotted() {
  return page.evaluate(() => {
    const p = window.quendralPage;
    const values = (s) => s.data().map((d) => d.value);
    return {
      times: p.series.close.data().map((d) => d.time),
      close: values(p.series.close), average: values(p.series.average), ema: values(p.series.ema),
      parameters: p.parameters(), redraws: p.redraws.length,
    };
  });
}

// The plotted values are floats (the package's Float32Array, widened), and
// each is the expected float, bit for bit.
function samePlot(values, expected, what) {
  assert.equal(values.length, expected.length, `${what}: ${values.length} points, expected ${expected.length}`);
  const notFloat = values.findIndex((v) => typeof v !== 'number' || (Math.fround(v) !== v && !Number.isNaN(v)));
  assert.equal(notFloat, -1, `${what}: point ${notFloat} (${values[notFloat]}) is not a float`);
  const got = bitsOf(Float32Array.from(values)), want = bitsOf(expected);
  const bad = differences(got, want);
  assert.deepEqual(bad, [], `${what}: ${bad.length} points differ, first at ${bad[0]}: ` +
                            `plotted ${hex(got[bad[0]])}, average gives ${hex(want[bad[0]])}`);
}

async function afterRedraw(action) {
  const before = await page.evaluate(() => window.quendralPage.redraws.length);
  await action();
  await page.waitForFunction((n) => window.quendralPage.redraws.length > n, {}, before);
}

async function pressSlider(id, key, times) {
  await page.focus(`#${id}`);
  for (let i = 0; i < times; ++i) await afterRedraw(() => page.keyboard.press(key));
}

// Every bar on the screen, the first and the last.
async function showsAll(n) {
  const range = await page.evaluate(() => window.quendralPage.chart.timeScale().getVisibleLogicalRange());
  assert.ok(range.from <= 0 && range.to >= n - 1, `bars ${range.from} to ${range.to} shown of 0 to ${n - 1}`);
}

async function legendLines() {
  return (await page.$eval('#legend', (e) => e.innerText)).split('\n').map((l) => l.trim()).filter(Boolean);
}

test('the sample series, its two averages, a slider, the values under the cursor', { timeout: 4 * TIMEOUT }, async () => {
  await page.goto(`${session.server.origin}/index.html`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quendralPage !== undefined);
  await page.evaluate(() => window.quendralPage.ready);
  await page.waitForFunction(() => window.quendralPage.redraws.length > 0);

  const first = await plotted();
  assert.deepEqual(first.parameters, { period: 14, rsPeriod: 9, multiplier: 2 });
  assert.deepEqual(first.times, sampleTimes.map((d) => Date.parse(`${d}T00:00:00Z`) / 1000),
                   'the dates of the sample, oldest first');
  samePlot(first.close, sampleCloses, 'close');
  samePlot(first.average, average(sampleCloses, 14, 9, 2), 'average 14 9 2');
  samePlot(first.ema, average(sampleCloses, 14, 9, 0), 'exponential 14');
  assert.notDeepEqual(first.average, first.ema, 'the two averages differ on the sample');
  await showsAll(sampleCloses.length);

  // Six steps of the period slider, by the keyboard, each a redraw.
  await pressSlider('period', 'ArrowRight', 6);
  const moved = await plotted();
  assert.deepEqual(moved.parameters, { period: 20, rsPeriod: 9, multiplier: 2 });
  assert.equal(await page.$eval('#period-value', (e) => e.value), '20', 'the box follows the slider');
  samePlot(moved.average, average(sampleCloses, 20, 9, 2), 'average after the slider, 20 9 2');
  samePlot(moved.ema, average(sampleCloses, 20, 9, 0), 'exponential after the slider, 20');
  assert.notDeepEqual(moved.average, first.average, 'the slider changed the chart');
  samePlot(moved.close, sampleCloses, 'close after the slider');

  // The strength slider one step down, and a multiplier typed in: with 0 the
  // two lines are one.
  await pressSlider('rsPeriod', 'ArrowLeft', 1);
  await afterRedraw(async () => {
    await page.click('#multiplier-value', { clickCount: 3 });
    await page.keyboard.type('0');
  });
  const plain = await plotted();
  assert.deepEqual(plain.parameters, { period: 20, rsPeriod: 8, multiplier: 0 });
  samePlot(plain.average, average(sampleCloses, 20, 8, 0), 'average 20 8 0');
  assert.deepEqual(plain.average, plain.ema, 'multiplier 0 is the exponential average');
  await afterRedraw(async () => {
    await page.click('#multiplier-value', { clickCount: 3 });
    await page.keyboard.type('2.5');
  });
  const now = await plotted();
  assert.deepEqual(now.parameters, { period: 20, rsPeriod: 8, multiplier: 2.5 });
  const shown = average(sampleCloses, 20, 8, 2.5), ema = average(sampleCloses, 20, 8, 0);
  samePlot(now.average, shown, 'average 20 8 2.5');

  // Off the chart the legend shows the last bar; on it, the bar under the cursor.
  const last = await legendLines();
  assert.equal(last[0], sampleTimes.at(-1));
  const box = await page.$('#chart').then((e) => e.boundingBox());
  await page.mouse.move(box.x + box.width * 0.62, box.y + box.height * 0.5);
  await page.waitForFunction((date) => !document.querySelector('#legend').innerText.startsWith(date), {},
                             sampleTimes.at(-1));
  const lines = await legendLines();
  const i = sampleTimes.indexOf(lines[0]);
  assert.ok(i > 0 && i < sampleTimes.length - 1, `the legend's date ${lines[0]} is a bar in the middle`);
  const digits = (v) => v.toFixed(2);
  assert.match(lines[1], new RegExp(`^Close\\s*${digits(sampleCloses[i])}$`));
  assert.match(lines[2], new RegExp(`^Strength-weighted \\(20, 8, 2\\.5\\)\\s*${digits(shown[i])}$`));
  assert.match(lines[3], new RegExp(`^EMA \\(20\\)\\s*${digits(ema[i])}$`));

  const file = join(artefacts, 'chart.png');
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file} (the sample, period 20, strength period 8, multiplier 2.5, the cursor at ${lines[0]})`);
  assert.deepEqual(session.errors, []);
  assert.deepEqual(session.outside, [], 'the page loads nothing from outside its folder');
  assert.deepEqual(session.failed, [], 'every file the page asks for is in its folder');
});

// A random walk of business days, from a fixed seed: the same file each run.
function walk(bars) {
  let seed = 0x9e3779b9, close = 50, day = Date.UTC(2006, 0, 2);
  const rows = ['date,close'];
  for (let i = 0; i < bars; ++i) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    close = Math.max(1, close * (1 + (seed / 2 ** 32 - 0.497) * 0.04));
    rows.push(`${new Date(day).toISOString().slice(0, 10)},${close.toFixed(2)}`);
    do day += 86_400_000; while ([0, 6].includes(new Date(day).getUTCDay()));
  }
  return { text: rows.join('\n') + '\n', closes: Float32Array.from(rows.slice(1), (r) => Number(r.split(',')[1])) };
}

test('5,000 bars from a file, redrawn after each slider move', { timeout: 4 * TIMEOUT }, async () => {
  const bars = 5000, moves = 20;
  const { text, closes } = walk(bars);
  const csv = join(artefacts, `walk-${bars}.csv`);
  await writeFile(csv, text);
  await afterRedraw(async () => (await page.$('#file')).uploadFile(csv));
  await page.mouse.move(5, 5);                 // off the chart: no crosshair paint in the frames timed
  const loaded = await plotted();
  assert.equal(loaded.close.length, bars);
  samePlot(loaded.close, closes, 'close of the file');
  await showsAll(bars);

  const start = await page.evaluate(() => window.quendralPage.redraws.length);
  await pressSlider('period', 'ArrowRight', moves);
  const records = await page.evaluate((n) => window.quendralPage.redraws.slice(n), start);
  assert.equal(records.length, moves);
  const after = await plotted();
  assert.equal(after.parameters.period, 40, 'twenty steps up from 20');
  samePlot(after.average, average(closes, 40, 8, 2.5), 'average 40 8 2.5 on the file');
  samePlot(after.ema, average(closes, 40, 8, 0), 'exponential 40 on the file');
  await page.screenshot({ path: join(artefacts, `chart-${bars}.png`) });

  const median = (key) => {
    const sorted = records.map((r) => r[key]).sort((a, b) => a - b);
    return (sorted[(moves - 1) >> 1] + sorted[moves >> 1]) / 2;
  };
  const worst = Math.max(...records.map((r) => r.total));
  const line = `redraw of ${bars} bars after a slider move, median of ${moves}: ${median('total').toFixed(2)} ms ` +
               `(both averages and the chart's data ${median('compute').toFixed(2)} ms, paint ${median('paint').toFixed(2)} ms), ` +
               `slowest ${worst.toFixed(2)} ms; one frame is 16.7 ms`;
  console.log(`${line}`);
  await writeFile(join(artefacts, 'redraw.txt'), `${line}\n${JSON.stringify(records)}\n`);
  assert.deepEqual(session.errors, []);
  assert.deepEqual(session.outside, []);
  assert.deepEqual(session.failed, []);
});
