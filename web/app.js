// The chart page: a close series (the sample, or a CSV the user opens or
// drops), its strength-weighted average and the plain exponential average
// (the same call with multiplier 0), redrawn whenever a parameter moves.
// Both averages come from the quendral package, so they are the same floats
// the C library gives on any platform, and the package's own checks decide
// which parameters are refused. Nothing is guessed: where the file does not
// say which column holds the closes, or holds several symbols, the page asks.
import { createChart, LineSeries, LineStyle, CrosshairMode, TickMarkType } from 'lightweight-charts';
import { average } from 'quendral';
import { readTable, series as readSeries } from './csv.js';

const SAMPLE = 'closes.csv';
const COLOURS = { close: '#5b6b7c', average: '#e8590c', ema: '#1c7ed6' };
const NAMES = { period: 'period', rsPeriod: 'strength period', multiplier: 'multiplier' };

const $ = (id) => document.getElementById(id);
const chartBox = $('chart'), legend = $('legend'), message = $('message'), notes = $('notes'), status = $('status');

// The time axis in one style whatever the browser's language: the year, the
// month's name, or the day with its month (never a bare day number).
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
function tickMark(time, type) {
  const d = typeof time === 'number' ? new Date(time * 1000)
          : typeof time === 'string' ? new Date(`${time}T00:00:00Z`)
          : new Date(Date.UTC(time.year, time.month - 1, time.day));
  switch (type) {
    case TickMarkType.Year: return String(d.getUTCFullYear());
    case TickMarkType.Month: return MONTHS[d.getUTCMonth()];
    case TickMarkType.DayOfMonth: return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]}`;
    default: return d.toISOString().slice(11, type === TickMarkType.TimeWithSeconds ? 19 : 16);
  }
}
const chart = createChart(chartBox, {
  autoSize: true,
  layout: { background: { color: '#ffffff' }, textColor: '#1f2933', fontSize: 12, attributionLogo: true },
  grid: { vertLines: { color: '#eef1f4' }, horzLines: { color: '#eef1f4' } },
  rightPriceScale: { borderColor: '#d9dee3' },
  // minBarSpacing below a pixel: a long file fits the width whole.
  timeScale: { borderColor: '#d9dee3', tickMarkFormatter: tickMark, minBarSpacing: 0.02 },
  crosshair: { mode: CrosshairMode.Normal },
  localization: { dateFormat: 'yyyy-MM-dd' },
});
const line = (color, width, style, title) => chart.addSeries(LineSeries, {
  color, lineWidth: width, lineStyle: style, title, priceLineVisible: false,
  lastValueVisible: true, crosshairMarkerRadius: 3,
});
const series = {
  close: line(COLOURS.close, 1, LineStyle.Solid, ''),
  ema: line(COLOURS.ema, 2, LineStyle.Dashed, ''),
  average: line(COLOURS.average, 2, LineStyle.Solid, ''),
};

// The parameters the chart shows (only ever values the package took), the
// words for each box's value it did not take, the file as read (with the
// column and symbol chosen, null until they are), the series drawn (the
// closes rounded to floats once, as the call reads them) and its averages.
let drawn = { period: 14, rsPeriod: 9, multiplier: 2, warmup: false };
const refused = {};
let fileError = '';
let file = null;
let data = null;
let averages = null;
let loads = 0;
const redraws = [];

const inputs = ['period', 'rsPeriod', 'multiplier'].map((name) => ({
  name, range: $(name), box: $(`${name}-value`),
}));

function parameters() {
  const { period, rsPeriod, multiplier } = drawn;
  return { period, rsPeriod, multiplier };
}

function options(p) {
  return p.warmup ? { warmup: 'nan' } : undefined;
}

// A new value for one parameter: the package's checks on an empty series
// (they come before any work), then the chart with it, or the reason it is
// not used beside the value the chart keeps.
const NO_VALUES = new Float32Array(0);
function propose(name, value, shown = String(value)) {
  const next = { ...drawn, [name]: value };
  try {
    average(NO_VALUES, next.period, next.rsPeriod, next.multiplier, options(next));
  } catch (error) {
    refuse(name, `${capital(NAMES[name] ?? name)} ${shown} is not used: ${error.message}.`);
    return;
  }
  delete refused[name];
  inputs.find((i) => i.name === name)?.box.classList.remove('refused');
  drawn = next;
  redraw();
}

function refuse(name, why) {
  const kept = name === 'warmup' ? '' : ` The chart keeps ${NAMES[name]} ${drawn[name]}.`;
  refused[name] = why + kept;
  inputs.find((i) => i.name === name)?.box.classList.add('refused');
  showWords();
}

for (const { name, range, box } of inputs) {
  range.addEventListener('input', () => { box.value = range.value; propose(name, Number(range.value)); });
  box.addEventListener('input', () => {
    if (box.value === '') {
      refuse(name, `The ${NAMES[name]} box holds no number${box.validity.badInput ? ` (what it holds is not one)` : ''}.`);
      return;
    }
    const value = Number(box.value);
    propose(name, value, box.value);
    if (!refused[name]) range.value = String(value);
  });
}
$('warmup').addEventListener('change', (event) => propose('warmup', event.target.checked));

function points(values) {
  const out = new Array(values.length);
  for (let i = 0; i < values.length; ++i) {
    // A value the chart cannot place (the warm-up shown as missing, or an
    // average past the float range) is a gap in the line.
    out[i] = Number.isFinite(values[i]) ? { time: data.seconds[i], value: values[i] } : { time: data.seconds[i] };
  }
  return out;
}

// A file's text: its columns read, then the chart, or the questions the
// file leaves open. A file the page cannot read leaves the chart as it was.
function openText(text, name) {
  let table;
  try {
    table = readTable(text);
  } catch (error) {
    fileError = `${name}: ${error.message}.${data ? ` The chart keeps ${data.name}.` : ''}`;
    ++loads;
    showWords();
    return;
  }
  fileError = '';
  file = { name, table, column: table.close >= 0 ? table.close : null,
           symbol: table.symbols.length === 1 ? table.symbols[0] : null };
  fillChoices();
  chartFile();
}

function fillChoices() {
  const { table } = file;
  const fill = (select, values, label, chosen) => {
    select.replaceChildren(...(chosen === null ? [new Option('choose…', '', true, true)] : []),
                           ...values.map((v) => new Option(label(v), String(v), false, v === chosen)));
  };
  fill($('column'), table.candidates, (c) => table.names[c], file.column);
  fill($('symbol'), table.symbols, (s) => s, file.symbol);
  $('column-choice').hidden = table.candidates.length < 2 && file.column !== null;
  $('symbol-choice').hidden = table.symbol < 0;
}

$('column').addEventListener('change', (event) => {
  file.column = Number(event.target.value);
  event.target.querySelector('option[value=""]')?.remove();
  chartFile();
});
$('symbol').addEventListener('change', (event) => {
  file.symbol = event.target.value;
  event.target.querySelector('option[value=""]')?.remove();
  chartFile();
});

// The file's series once its column and symbol are known; until then an
// empty chart and the questions.
function chartFile() {
  ++loads;
  const { table, name } = file;
  data = null;
  if (file.column === null || (table.symbol >= 0 && file.symbol === null)) {
    $('source').textContent = `${name}: which ${file.column === null ? 'column' : 'symbol'} to chart?`;
    redraw();
    return;
  }
  let read;
  try {
    read = readSeries(table, { column: file.column, symbol: file.symbol });
  } catch (error) {
    fileError = `${name}: ${error.message}.`;
    $('source').textContent = `${name}: nothing to chart`;
    redraw();
    return;
  }
  fileError = '';
  // The chart gets each time as UTC seconds, days too: it reads a number
  // faster than a date's text, on every redraw.
  const seconds = read.times.map((t) => (typeof t === 'string' ? Date.parse(`${t}T00:00:00Z`) / 1000 : t));
  const what = [table.candidates.length > 1 || !table.header ? table.names[file.column] : '',
                file.symbol ?? ''].filter(Boolean).join(', ');
  data = { ...read, seconds, closes: Float32Array.from(read.closes), name: what ? `${name} (${what})` : name,
           symbol: file.symbol };
  const top = data.closes.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  const precision = Math.max(2, Math.min(8, 4 - Math.floor(Math.log10(top || 1))));
  const priceFormat = { type: 'price', precision, minMove: 10 ** -precision };
  for (const s of Object.values(series)) s.applyOptions({ priceFormat });
  chart.applyOptions({ timeScale: { timeVisible: !data.daily, secondsVisible: false } });
  series.close.setData(points(data.closes));
  $('source').textContent = `${data.name}: ${count(data.closes.length, 'close')}, ` +
                            `${show(data.times[0])} to ${show(data.times.at(-1))}`;
  redraw();
  showAll();
}

// Every bar, with room on the left for the first date's label (the chart
// centres it on the first bar, so half of it would fall outside) and a few
// bars' room on the right for the last values.
function showAll() {
  const n = data.closes.length;
  const width = chart.timeScale().width() || chartBox.clientWidth;
  const perPixel = n / Math.max(1, width - 40);
  chart.timeScale().setVisibleLogicalRange({ from: -Math.max(1, 24 * perPixel), to: n - 1 + Math.max(2, 8 * perPixel) });
}

// Both averages and the chart's new data, then the chart paints in the next
// animation frame. The time of a redraw is that work plus the paint: the
// paint is timed from a frame callback queued before the chart's own to one
// queued after it (callbacks run in the order they were queued), so the wait
// for the frame itself is not counted. One redraw per frame is timed right;
// a second one before the frame finds the chart's paint already queued.
function redraw() {
  if (!data) {
    averages = null;
    for (const s of Object.values(series)) s.setData([]);
    legend.replaceChildren();
    status.textContent = '';
    showWords();
    return;
  }
  const { period, rsPeriod, multiplier } = drawn;
  const start = performance.now();
  let paintStart = 0;
  requestAnimationFrame(() => { paintStart = performance.now(); });
  averages = {
    average: average(data.closes, period, rsPeriod, multiplier, options(drawn)),
    ema: average(data.closes, period, rsPeriod, 0, options(drawn)),
  };
  series.average.setData(points(averages.average));
  series.ema.setData(points(averages.ema));
  const computed = performance.now();
  const record = { bars: data.closes.length, period, rsPeriod, multiplier, compute: computed - start };
  showWords();
  requestAnimationFrame(() => {
    record.paint = performance.now() - paintStart;
    record.total = record.compute + record.paint;
    redraws.push(record);
    status.textContent = `${count(record.bars, 'close')} charted · redrawn in ${record.total.toFixed(1)} ms ` +
                         `(${record.compute.toFixed(1)} ms to compute, ${record.paint.toFixed(1)} ms to draw)`;
  });
  showLegend(null);
}

// What the page has to say: what it refused (in red) and, as notes, the
// questions a file leaves open, the rows it left out, and the parameters
// where the formula leaves its bounds.
function showWords() {
  const errors = [fileError, ...Object.values(refused)].filter(Boolean);
  message.replaceChildren(...errors.map((text) => Object.assign(document.createElement('p'), { textContent: text })));
  message.hidden = errors.length === 0;
  const items = [];
  if (file && !data && !fileError) {
    const { table } = file;
    if (file.column === null) {
      const some = table.candidates.map((c) => table.names[c]);
      items.push(`Which column holds the closes? Choose it under “Closes from”: ${table.header
        ? `no column is named close${some.length > 1 ? `, and ${some.length} could be (${list(some)})` : ''}`
        : 'the file does not name its columns'}.`);
    }
    if (table.symbol >= 0 && file.symbol === null) {
      items.push(`Which symbol? The file holds ${table.symbols.length} in its column ${table.names[table.symbol]} ` +
                 `(${list(table.symbols)}): choose one under “Symbol”.`);
    }
  }
  if (data) {
    const { empty, notNumber, texts } = data.left;
    const left = empty.length + notNumber.length;
    if (left) {
      const why = [];
      if (empty.length) why.push(`${count(empty.length, 'row')} with no close${lines(empty)}`);
      if (notNumber.length) {
        why.push(`${count(notNumber.length, 'row')} whose close is not a number ` +
                 `(${list(texts.map((t) => JSON.stringify(t)))})${lines(notNumber)}`);
      }
      items.push(`Left out ${left} of the ${data.rows} rows${data.symbol ? ` of ${data.symbol}` : ''}: ` +
                 `${why.join(', and ')}. The averages skip them: each goes on from the close before.`);
    }
    if (data.order !== 'oldest first') {
      items.push(data.order === 'newest first' ? 'The file runs newest first: charted oldest first.'
                                               : 'The rows are not in time order: charted in time order.');
    }
  }
  if (drawn.period === 0) {
    items.push('Period 0: the average’s base weight is 2, so each step goes past the close and the average ' +
               'leaves the price’s range. That is the formula (Quendral’s README, “period 0”); a period of 1 or ' +
               'more keeps the average within bounds.');
  }
  if (drawn.rsPeriod === 0) {
    items.push('Strength period 0: the strength is no longer between 0 and 1, so the weight has no bound, above ' +
               'or below. That is the formula (Quendral’s README, “rsPeriod 0”); a strength period of 1 or more ' +
               'keeps the weight within bounds.');
  }
  if (data && averages) {
    // Past the float range the average is infinite (then NaN): a gap.
    const lost = averages.average.findIndex((v, i) => !Number.isFinite(v) && !(drawn.warmup && i <= drawn.period));
    if (lost >= 0) {
      items.push(`From ${show(data.times[lost])} on, the strength-weighted average is too large to hold ` +
                 `(${averages.average[lost]}): the line stops there.`);
    }
  }
  notes.replaceChildren(...items.map((text) => Object.assign(document.createElement('li'), { textContent: text })));
  notes.hidden = items.length === 0;
}

// The values under the cursor, or the last bar's when the cursor is off the
// chart, named by the parameters they were drawn with.
function showLegend(index) {
  if (!data || !averages) return;
  const n = data.closes.length;
  const i = index === null || index === undefined ? n - 1 : Math.max(0, Math.min(n - 1, Math.round(index)));
  const { period, rsPeriod, multiplier } = drawn;
  const digits = series.close.options().priceFormat.precision;
  const value = (v) => (Number.isFinite(v) ? v.toFixed(digits)
                        : Number.isNaN(v) && drawn.warmup && i <= period ? 'warm-up' : String(v));
  const row = (colour, label, v) => {
    const div = document.createElement('div');
    div.innerHTML = `<span class="swatch" style="background:${colour}"></span><span class="name"></span>` +
                    '<span class="value"></span>';
    div.querySelector('.name').textContent = label;
    div.querySelector('.value').textContent = value(v);
    return div;
  };
  legend.replaceChildren(
    Object.assign(document.createElement('div'), { className: 'date', textContent: show(data.times[i]) }),
    row(COLOURS.close, 'Close', data.closes[i]),
    row(COLOURS.average, `Strength-weighted (${period}, ${rsPeriod}, ${multiplier})`, averages.average[i]),
    row(COLOURS.ema, `EMA (${period})`, averages.ema[i]));
}
chart.subscribeCrosshairMove((param) => showLegend(param.point ? param.logical : null));

function show(time) {
  if (typeof time === 'string') return time;
  return new Date(time * 1000).toISOString().slice(0, 16).replace('T', ' ');
}
const capital = (text) => text[0].toUpperCase() + text.slice(1);
const count = (n, what) => `${n.toLocaleString('en')} ${what}${n === 1 ? '' : 's'}`;
// A few of a list's items, then how many more.
function list(items, few = 4) {
  return items.length <= few ? items.join(', ') : `${items.slice(0, few).join(', ')} and ${items.length - few} more`;
}
const lines = (numbers) => ` (line${numbers.length === 1 ? '' : 's'} ${list(numbers)})`;

async function openFile(handle) {
  let text;
  try {
    text = await handle.text();
  } catch (error) {
    text = null;
    fileError = `${handle.name}: ${error.message}.`;
    ++loads;
    showWords();
  }
  if (text !== null) openText(text, handle.name);
}

async function openSample() {
  const response = await fetch(SAMPLE);
  if (!response.ok) throw new Error(`${SAMPLE}: ${response.status} ${response.statusText}`);
  openText(await response.text(), 'Sample series');
}
function sampleFailed(error) {
  fileError = `The sample series cannot be read: ${error.message}.`;
  showWords();
}

$('file').addEventListener('change', (event) => {
  const [handle] = event.target.files;
  if (handle) openFile(handle);
  event.target.value = '';
});
$('sample').addEventListener('click', () => openSample().catch(sampleFailed));
document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dropping');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  const [handle] = event.dataTransfer.files;
  if (handle) openFile(handle);
});

// What the page's tests read: the chart's series, the page's data, the
// parameters drawn, how many files it has handled and the time of each
// redraw.
window.quendralPage = {
  chart, series, redraws, parameters,
  data: () => data,
  warmup: () => drawn.warmup,
  loads: () => loads,
  ready: openSample().catch(sampleFailed),
};
