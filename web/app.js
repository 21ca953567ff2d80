// The chart page: a close series (the sample, or a CSV the user opens or
// drops), its strength-weighted average and the plain exponential average
// (the same call with multiplier 0), redrawn whenever a parameter moves.
// Both averages come from the quendral package, so they are the same floats
// the C library gives on any platform.
import { createChart, LineSeries, LineStyle, CrosshairMode, TickMarkType } from 'lightweight-charts';
import { average, lanes } from 'quendral';
import { parseCsv } from './csv.js';

const SAMPLE = 'closes.csv';
const COLOURS = { close: '#5b6b7c', average: '#e8590c', ema: '#1c7ed6' };

const $ = (id) => document.getElementById(id);
const chartBox = $('chart'), legend = $('legend'), message = $('message'), status = $('status');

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

// The series as the page holds it: the closes rounded to floats once, as
// the call reads them, and the two averages of the last redraw.
let data = null;
let averages = null;
let sourceName = '';
const redraws = [];

const inputs = ['period', 'rsPeriod', 'multiplier'].map((name) => ({
  name, range: $(name), box: $(`${name}-value`),
}));

function parameters() {
  const [period, rsPeriod, multiplier] = inputs.map(({ box }) => Number(box.value));
  return { period, rsPeriod, multiplier };
}

function valid(name, value) {
  if (name === 'multiplier') return Number.isFinite(value);
  return Number.isInteger(value) && value >= 0 && value <= 2147483647;
}

for (const { name, range, box } of inputs) {
  range.addEventListener('input', () => { box.value = range.value; box.setCustomValidity(''); redraw(); });
  box.addEventListener('input', () => {
    const value = box.value === '' ? NaN : Number(box.value);
    if (!valid(name, value)) { box.setCustomValidity('not a valid value'); return; }
    box.setCustomValidity('');
    range.value = String(value);
    redraw();
  });
}

function points(values) {
  const out = new Array(values.length);
  for (let i = 0; i < values.length; ++i) out[i] = { time: data.seconds[i], value: values[i] };
  return out;
}

function setSeries(text, name) {
  const parsed = parseCsv(text);
  // The chart gets each time as UTC seconds, days too: it reads a number
  // faster than a date's text, on every redraw.
  const seconds = parsed.times.map((t) => (typeof t === 'string' ? Date.parse(`${t}T00:00:00Z`) / 1000 : t));
  data = { times: parsed.times, seconds, closes: Float32Array.from(parsed.closes), daily: parsed.daily };
  sourceName = name;
  const top = data.closes.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  const precision = Math.max(2, Math.min(8, 4 - Math.floor(Math.log10(top || 1))));
  const priceFormat = { type: 'price', precision, minMove: 10 ** -precision };
  for (const s of Object.values(series)) s.applyOptions({ priceFormat });
  chart.applyOptions({ timeScale: { timeVisible: !data.daily, secondsVisible: false } });
  series.close.setData(points(data.closes));
  $('source').textContent = `${name}: ${data.closes.length} bars, ${show(data.times[0])} to ${show(data.times.at(-1))}`;
  message.hidden = true;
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
  if (!data) return;
  const { period, rsPeriod, multiplier } = parameters();
  const start = performance.now();
  let paintStart = 0;
  requestAnimationFrame(() => { paintStart = performance.now(); });
  averages = {
    average: average(data.closes, period, rsPeriod, multiplier),
    ema: average(data.closes, period, rsPeriod, 0),
  };
  series.average.setData(points(averages.average));
  series.ema.setData(points(averages.ema));
  const computed = performance.now();
  const record = { bars: data.closes.length, period, rsPeriod, multiplier, compute: computed - start };
  requestAnimationFrame(() => {
    record.paint = performance.now() - paintStart;
    record.total = record.compute + record.paint;
    redraws.push(record);
    status.textContent = `${record.bars} bars · sweep lanes: ${lanes} · last redraw ${record.total.toFixed(1)} ms ` +
                         `(averages and data ${record.compute.toFixed(1)} ms, paint ${record.paint.toFixed(1)} ms)`;
  });
  showLegend(null);
}

// The values under the cursor, or the last bar's when the cursor is off the chart.
function showLegend(index) {
  if (!data || !averages) return;
  const n = data.closes.length;
  const i = index === null || index === undefined ? n - 1 : Math.max(0, Math.min(n - 1, Math.round(index)));
  const { period, rsPeriod, multiplier } = parameters();
  const digits = series.close.options().priceFormat.precision;
  const value = (v) => (Number.isFinite(v) ? v.toFixed(digits) : String(v));
  const row = (colour, label, v) =>
    `<div><span class="swatch" style="background:${colour}"></span>${label}<span class="value">${value(v)}</span></div>`;
  legend.innerHTML =
    `<div class="date">${show(data.times[i])}</div>` +
    row(COLOURS.close, 'Close', data.closes[i]) +
    row(COLOURS.average, `Strength-weighted (${period}, ${rsPeriod}, ${multiplier})`, averages.average[i]) +
    row(COLOURS.ema, `EMA (${period})`, averages.ema[i]);
}
chart.subscribeCrosshairMove((param) => showLegend(param.point ? param.logical : null));

function show(time) {
  if (typeof time === 'string') return time;
  return new Date(time * 1000).toISOString().slice(0, 16).replace('T', ' ');
}

function fail(error) {
  message.textContent = `${sourceName ? 'Kept ' + sourceName + ': ' : ''}${error.message}`;
  message.hidden = false;
}

async function openFile(file) {
  try {
    setSeries(await file.text(), file.name);
  } catch (error) {
    fail(new Error(`${file.name}: ${error.message}`));
  }
}

async function openSample() {
  const response = await fetch(SAMPLE);
  if (!response.ok) throw new Error(`${SAMPLE}: ${response.status} ${response.statusText}`);
  setSeries(await response.text(), 'Sample series');
}

$('file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  if (file) openFile(file);
  event.target.value = '';
});
$('sample').addEventListener('click', () => openSample().catch(fail));
document.addEventListener('dragover', (event) => { event.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dropping');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dropping');
  const [file] = event.dataTransfer.files;
  if (file) openFile(file);
});

// What the page's test reads: the chart's series, the page's data and the
// time of each redraw.
window.quendralPage = {
  chart, series, redraws, parameters,
  data: () => data,
  ready: openSample().catch((error) => { fail(error); throw error; }),
};
