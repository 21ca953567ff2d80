// The chart page where it must not guess, in Chromium: files that leave the
// column or the symbol open (the page asks, and charts nothing until it is
// answered), rows it leaves out (it says how many and why), parameter
// values it refuses or warns of (said on the page; the chart and its legend
// keep what they drew), the warm-up shown as missing, a 390-pixel screen,
// and a folder that lacks a file (the page names it). Each table's rows run
// in one page, one after the other.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { open, required, TIMEOUT } from './browser.mjs';

const pkg = required('QUENDRAL_PACKAGE');
const root = required('QUENDRAL_PAGE');
const artefacts = join(required('QUENDRAL_ARTEFACTS'), 'guards');
await mkdir(artefacts, { recursive: true });
const { average } = await import(pathToFileURL(join(pkg, 'src', 'index.js')).href);
const { differences, bitsOf, hex } = await import(pathToFileURL(join(pkg, 'test', 'vectors.mjs')).href);

const sampleCloses = Float32Array.from((await readFile(join(root, 'closes.csv'), 'utf8')).trim().split('\n').slice(1),
                                       (l) => Number(l.split(',')[1]));

const session = await open(root);
after(() => session.close());
const { page } = session;

async function start() {
  await page.goto(`${session.server.origin}/index.html`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.quendralPage !== undefined);
  await page.evaluate(() => window.quendralPage.ready);
  await page.waitForFunction(() => window.quendralPage.redraws.length > 0);
}

// What the page shows: its words, its choices and the lines it plots (a
// gap in a line as NaN).
async function shown() {
  return page.evaluate(() => {
    const p = window.quendralPage;
    const text = (id) => document.getElementById(id).innerText.trim();
    // Each bar's value, null where the line has a gap (NaN does not cross
    // the protocol).
    const times = p.data()?.seconds ?? [];
    const values = (s) => {
      const at = new Map(s.data().filter((d) => d.value !== undefined).map((d) => [d.time, d.value]));
      return times.map((t) => at.get(t) ?? null);
    };
    const choice = (id) => ({
      hidden: document.getElementById(`${id}-choice`).hidden,
      options: [...document.getElementById(id).options].map((o) => o.text),
      chosen: document.getElementById(id).selectedOptions[0]?.text ?? null,
    });
    return {
      source: text('source'),
      message: document.getElementById('message').hidden ? '' : text('message'),
      notes: document.getElementById('notes').hidden ? '' : text('notes'),
      legend: text('legend').split('\n').map((l) => l.trim()).filter(Boolean),
      column: choice('column'), symbol: choice('symbol'),
      close: values(p.series.close), average: values(p.series.average), ema: values(p.series.ema),
      parameters: p.parameters(),
    };
  });
}

// The plotted values (null: a gap) against the expected floats, bit for bit,
// a gap wherever a value is not finite (the chart cannot place it).
function samePlot(values, expected, what) {
  assert.equal(values.length, expected.length, `${what}: ${values.length} points, expected ${expected.length}`);
  const got = bitsOf(Float32Array.from(values, (v) => v ?? NaN));
  const want = bitsOf(expected.map((v) => (Number.isFinite(v) ? v : NaN)));
  const bad = differences(got, want);
  assert.deepEqual(bad, [], `${what}: ${bad.length} points differ, first at ${bad[0]}: ` +
                            `plotted ${hex(got[bad[0]])}, average gives ${hex(want[bad[0]])}`);
}

// The page's chart of `closes` with parameters p: the closes, both averages,
// and a legend naming the lines with p.
function charts(now, closes, p, what) {
  samePlot(now.close, closes, `${what}: close`);
  samePlot(now.average, average(closes, p.period, p.rsPeriod, p.multiplier), `${what}: average`);
  samePlot(now.ema, average(closes, p.period, p.rsPeriod, 0), `${what}: exponential average`);
  assert.deepEqual(now.parameters, p, `${what}: the parameters drawn`);
  assert.match(now.legend[2] ?? '', new RegExp(`^Strength-weighted \\(${p.period}, ${p.rsPeriod}, ${p.multiplier}\\)`),
               `${what}: the legend names the average drawn`);
  assert.match(now.legend[3] ?? '', new RegExp(`^EMA \\(${p.period}\\)`), `${what}: the legend names the EMA drawn`);
}

async function settled(action) {
  const before = await page.evaluate(() => window.quendralPage.loads());
  await action();
  await page.waitForFunction((n) => window.quendralPage.loads() > n, {}, before);
}

const DEFAULT = { period: 14, rsPeriod: 9, multiplier: 2 };

// Each file: its text; what the page asks before it charts (a pattern of
// its notes, and the choices it offers) or the error it gives; the answer;
// and then the closes charted and what the notes say of the rows.
const FILES = [
  { name: 'no-names.csv', text: '2025-01-02,1.5\n2025-01-03,1.25\n2025-01-06,1.75\n',
    asks: /Which column holds the closes\? .*the file does not name its columns/,
    column: ['choose…', 'column 2'], answer: { column: 'column 2' },
    closes: [1.5, 1.25, 1.75], notes: /^$/ },
  { name: 'wide.csv', text: 'date,AAA,BBB\n2025-01-02,10,20\n2025-01-03,11,\n2025-01-06,,22\n' +
                            '2025-01-07,13,23\n2025-01-08,14,\n2025-01-09,15,25\n',
    asks: /Which column holds the closes\? .*no column is named close, and 2 could be \(AAA, BBB\)/,
    column: ['choose…', 'AAA', 'BBB'], answer: { column: 'BBB' },
    closes: [20, 22, 23, 25], notes: /^Left out 2 of the 6 rows: 2 rows with no close \(lines 3, 6\)\. The averages skip them/ },
  { name: 'long.csv', text: 'date,symbol,close\n2025-01-03,B,51\n2025-01-02,A,1.05\n2025-01-06,B,52.5\n' +
                            '2025-01-02,B,50\n2025-01-03,A,1.07\n2025-01-07,B,\n',
    asks: /Which symbol\? The file holds 2 in its column symbol \(A, B\): choose one/,
    symbol: ['choose…', 'A', 'B'], answer: { symbol: 'B' },
    closes: [50, 51, 52.5],
    notes: /Left out 1 of the 4 rows of B: 1 row with no close \(line 7\)\..*\nThe rows are not in time order: charted in time order\./s },
  { name: 'yahoo.csv', text: 'Date,Open,High,Low,Close,Adj Close,Volume\n2025-01-08,5,6,4,5.5,5.4,100\n' +
                             '2025-01-07,null,null,null,null,null,null\n2025-01-06,4,5,3,4.5,4.4,100\n' +
                             '2025-01-03,3,4,2,3.5,3.4,100\n2025-01-02,2,3,1,2.5,2.4,100\n',
    column: ['Open', 'High', 'Low', 'Close', 'Adj Close', 'Volume'], chosen: 'Close',
    closes: [2.5, 3.5, 4.5, 5.5],
    notes: /Left out 1 of the 5 rows: 1 row whose close is not a number \("null"\) \(line 3\)\..*\nThe file runs newest first: charted oldest first\./s },
  { name: 'two-prices.csv', text: 'date,price,value\n2025-01-02,1,2\n2025-01-03,3,4\n',
    asks: /no column is named close, and 2 could be \(price, value\)/,
    column: ['choose…', 'price', 'value'], answer: { column: 'value' }, closes: [2, 4], notes: /^$/ },
  { name: 'gaps.csv', text: 'date,close\n2025-01-02,7\n2025-01-03,\n2025-01-06,n/a\n2025-01-07,8\n2025-01-08,\n',
    closes: [7, 8],
    notes: /^Left out 3 of the 5 rows: 2 rows with no close \(lines 3, 6\), and 1 row whose close is not a number \("n\/a"\) \(line 4\)\./ },
  { name: 'words.csv', text: 'date,name\n2025-01-02,x\n', error: /^words\.csv: the file has no column of numbers besides the dates\. The chart keeps gaps\.csv\.$/ },
];

test('files: the page asks for what the file leaves open, says what it left out, refuses what it cannot read',
     { timeout: 4 * TIMEOUT }, async () => {
  await start();
  for (const file of FILES) {
    const path = join(artefacts, file.name);
    await writeFile(path, file.text);
    await settled(async () => (await page.$('#file')).uploadFile(path));
    let now = await shown();
    if (file.error) {
      assert.match(now.message, file.error, file.name);
      continue;
    }
    assert.equal(now.message, '', `${file.name}: no error`);
    if (file.column) assert.deepEqual(now.column.options, file.column, `${file.name}: the columns offered`);
    assert.equal(now.column.hidden, !file.column, `${file.name}: the column choice shown`);
    assert.equal(now.symbol.hidden, !file.symbol, `${file.name}: the symbol choice shown`);
    if (file.symbol) assert.deepEqual(now.symbol.options, file.symbol, `${file.name}: the symbols offered`);
    if (file.asks) {
      assert.match(now.notes, file.asks, `${file.name}: the question`);
      assert.deepEqual([now.close.length, now.average.length, now.legend], [0, 0, []],
                       `${file.name}: nothing charted before the answer`);
      for (const [id, label] of Object.entries(file.answer)) {
        const value = await page.$eval(`#${id}`, (e, l) => [...e.options].find((o) => o.text === l).value, label);
        await settled(() => page.select(`#${id}`, value));
      }
      now = await shown();
    } else if (file.chosen) {
      assert.equal(now.column.chosen, file.chosen, `${file.name}: the column named close`);
    }
    assert.equal(now.message, '', `${file.name}: no error after the answer`);
    charts(now, Float32Array.from(file.closes), DEFAULT, file.name);
    assert.match(now.notes, file.notes, `${file.name}: the notes`);
  }
  assert.deepEqual(session.errors, []);
  assert.deepEqual(session.failed, []);
});

// Each step: a box, what is put into it, then the parameters the chart
// shows, the refusals said in red (or none) and, where given, the notes.
const STEPS = [
  { box: 'period', type: '14.5', drawn: DEFAULT,
    message: /^Period 14\.5 is not used: period must be a whole number from 0 to 2147483647, not 14\.5\. The chart keeps period 14\.$/ },
  { box: 'period', type: '-5', drawn: DEFAULT, message: /^Period -5 is not used: .*The chart keeps period 14\.$/ },
  { box: 'period', type: '0', drawn: { ...DEFAULT, period: 0 }, message: /^$/,
    notes: /^Period 0: the average’s base weight is 2, .*README, “period 0”.*\nFrom \d{4}-\d\d-\d\d on, the strength-weighted average is too large to hold \(Infinity\): the line stops there\.$/s },
  { box: 'rsPeriod', type: '0', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 }, message: /^$/,
    notes: /^Period 0: .*\nStrength period 0: the strength is no longer between 0 and 1, .*README, “rsPeriod 0”/s },
  { box: 'rsPeriod', type: '2147483648', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 },
    message: /^Strength period 2147483648 is not used: rsPeriod must be a whole number .*The chart keeps strength period 0\.$/,
    notes: /Strength period 0/ },
  // Each box's refusal stays while the box holds the value refused.
  { box: 'multiplier', type: '', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 },
    message: /^Strength period 2147483648 is not used: .*\n+The multiplier box holds no number\. The chart keeps multiplier 2\.$/ },
  { box: 'rsPeriod', type: '0', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 },
    message: /^The multiplier box holds no number\. The chart keeps multiplier 2\.$/ },
  // A number box holds no NaN: given one, it is empty.
  { box: 'multiplier', type: 'NaN', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 },
    message: /^The multiplier box holds no number\. The chart keeps multiplier 2\.$/ },
  { box: 'multiplier', type: '1e39', drawn: { ...DEFAULT, period: 0, rsPeriod: 0 },
    message: /^Multiplier 1e39 is not used: .*single-precision range.*The chart keeps multiplier 2\.$/ },
  { box: 'multiplier', type: '2.5', drawn: { period: 0, rsPeriod: 0, multiplier: 2.5 }, message: /^$/ },
  { box: 'period', type: '20', drawn: { period: 20, rsPeriod: 0, multiplier: 2.5 }, message: /^$/,
    notes: /^Strength period 0: /  },
  { box: 'rsPeriod', type: '8', drawn: { period: 20, rsPeriod: 8, multiplier: 2.5 }, message: /^$/, notes: /^$/ },
];

test('parameters: refused with the reason, warned of where the formula leaves its bounds, the legend on what is drawn',
     { timeout: 4 * TIMEOUT }, async () => {
  await start();
  for (const step of STEPS) {
    const what = `${step.box} ${JSON.stringify(step.type)}`;
    // The whole value at once, as pasted: typed, each keystroke would be a
    // value of its own ("2", "21", ... on the way to "2147483648").
    await page.$eval(`#${step.box}-value`, (box, text) => {
      box.value = text;
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, step.type);
    // A redraw is two frames away: wait for the parameters, then for its record.
    await page.waitForFunction((p) => JSON.stringify(window.quendralPage.parameters()) === JSON.stringify(p),
                               { timeout: TIMEOUT / 3 }, step.drawn).catch(async (error) => {
      const drawn = await page.evaluate(() => window.quendralPage.parameters());
      assert.fail(`${what}: the chart shows ${JSON.stringify(drawn)}, not ${JSON.stringify(step.drawn)} (${error.message})`);
    });
    await page.waitForFunction(() => { const r = window.quendralPage.redraws.at(-1); return r && r.total !== undefined; });
    const now = await shown();
    assert.match(now.message, step.message, `${what}: the refusal`);
    if (step.notes) assert.match(now.notes, step.notes, `${what}: the notes`);
    charts(now, sampleCloses, step.drawn, what);
  }
  assert.deepEqual(session.errors, []);
});

test('the warm-up shown as missing: gaps where the warm-up passes the closes through, the other values untouched',
     { timeout: 4 * TIMEOUT }, async () => {
  await start();
  const p = DEFAULT;
  await page.click('#warmup');
  await page.waitForFunction(() => window.quendralPage.warmup());
  const now = await shown();
  for (const [line, m] of [['average', p.multiplier], ['ema', 0]]) {
    const plain = average(sampleCloses, p.period, p.rsPeriod, m);
    const expected = plain.map((v, i) => (i <= p.period ? NaN : v));
    samePlot(now[line], expected, `${line} with the warm-up as missing`);
    samePlot(now[line], average(sampleCloses, p.period, p.rsPeriod, m, { warmup: 'nan' }), `${line}, the package's warmup: 'nan'`);
  }
  await page.click('#warmup');
  await page.waitForFunction(() => !window.quendralPage.warmup());
  charts(await shown(), sampleCloses, p, 'the warm-up passed through again');
  assert.deepEqual(session.errors, []);
});

test('a 390-pixel screen: every box within it, nothing wider than the screen', { timeout: 4 * TIMEOUT }, async () => {
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 1 });
  try {
    await start();
    // With the column choice and notes on the screen too.
    const yahoo = FILES.find((f) => f.name === 'yahoo.csv');
    const path = join(artefacts, yahoo.name);
    await writeFile(path, yahoo.text);
    await settled(async () => (await page.$('#file')).uploadFile(path));
    const layout = await page.evaluate(() => ({
      width: document.documentElement.scrollWidth,
      boxes: [...document.querySelectorAll('input, select, button, .button')]
        .filter((e) => e.getClientRects().length)
        .map((e) => { const r = e.getBoundingClientRect(); return { id: e.id || e.className, left: r.left, right: r.right }; }),
    }));
    assert.ok(layout.width <= 390, `the page is ${layout.width} pixels wide`);
    const outside = layout.boxes.filter((b) => b.left < 0 || b.right > 390);
    assert.deepEqual(outside, [], 'controls past the screen\'s edge');
    const file = join(artefacts, 'chart-390.png');
    await page.screenshot({ path: file, fullPage: true });
    console.log(`screenshot: ${file}`);
  } finally {
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1 });
  }
});

// Each file the folder might lack, and what the page then says.
const MISSING = [
  { path: '/vendor/lightweight-charts/lightweight-charts.standalone.production.mjs',
    says: /^The page cannot start: its folder lacks vendor\/lightweight-charts\/lightweight-charts\.standalone\.production\.mjs \(404 Not Found: the chart library, .*quendral-web-vendor\)\.$/ },
  { path: '/csv.js', says: /^The page cannot start: its folder lacks csv\.js \(404 Not Found\)\.$/ },
  { path: '/quendral/quendral.wasm', says: /^The page cannot start: quendral: cannot load http:.*\/quendral\/quendral\.wasm: 404 Not Found$/ },
];

test('a folder without one of its files: the page names it, and throws nothing', { timeout: 4 * TIMEOUT }, async () => {
  for (const { path, says } of MISSING) {
    session.server.hidden.add(path);
    session.errors.length = 0;
    try {
      await page.goto(`${session.server.origin}/index.html`, { waitUntil: 'load' });
      await page.waitForFunction(() => document.body.dataset.state === 'broken');
      const message = await page.$eval('#message', (e) => (e.hidden ? '' : e.innerText.trim()));
      assert.match(message, says, path);
      const thrown = session.errors.filter((e) => !/^Failed to load resource: .*404/.test(e));
      assert.deepEqual(thrown, [], `${path}: nothing thrown, only the file not found`);
    } finally {
      session.server.hidden.delete(path);
    }
  }
  assert.deepEqual(session.outside, [], 'the page loads nothing from outside its folder');
});
