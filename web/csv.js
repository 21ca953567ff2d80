// A close series from CSV text: a date (or time) column and a close column,
// found by the header where there is one (date/time/timestamp, close/adj
// close/price/value), else the first and the last column. Rows whose close
// is empty or not a finite number are left out (holidays, gaps), so that the
// average runs over the bars there are. Oldest first, as the indicator
// reads it: a file newest first (as many downloads are) is turned round.
//
// Times: YYYY-MM-DD stays a business day (the chart's day axis); anything
// else Date.parse reads, or a Unix time in seconds or milliseconds, becomes
// UTC seconds (the chart's intraday axis).
export function parseCsv(text) {
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  let at = 0;
  while (at < lines.length && lines[at].trim() === '') ++at;
  if (at === lines.length) throw new Error('the file is empty');

  const separator = [',', ';', '\t'].reduce((best, s) =>
    lines[at].split(s).length > lines[at].split(best).length ? s : best, ',');
  const cells = (line) => line.split(separator).map((c) => c.trim().replace(/^"(.*)"$/, '$1'));

  let dateColumn = 0, closeColumn = -1;
  const first = cells(lines[at]);
  if (!Number.isFinite(Number(first[first.length - 1])) || first[first.length - 1] === '') {
    const names = first.map((c) => c.toLowerCase());
    const date = names.findIndex((n) => /^(date|time|timestamp|datetime|day)$/.test(n));
    let close = names.findIndex((n) => n === 'close');
    if (close < 0) close = names.findIndex((n) => /^(adj\.? ?close|price|last|value)$/.test(n));
    if (date >= 0) dateColumn = date;
    if (close >= 0) closeColumn = close;
    ++at;
  }
  if (closeColumn < 0) closeColumn = first.length - 1;
  if (closeColumn === dateColumn) throw new Error('the file needs a date column and a close column');

  const rows = [];
  for (let i = at; i < lines.length; ++i) {
    if (lines[i].trim() === '') continue;
    const row = cells(lines[i]);
    const close = row[closeColumn] === undefined || row[closeColumn] === '' ? NaN : Number(row[closeColumn]);
    if (!Number.isFinite(close)) continue;
    const time = parseTime(row[dateColumn]);
    if (time === null) throw new Error(`line ${i + 1}: cannot read the date ${JSON.stringify(row[dateColumn] ?? '')}`);
    rows.push({ time, key: typeof time === 'string' ? Date.parse(`${time}T00:00:00Z`) / 1000 : time, close });
  }
  if (rows.length === 0) throw new Error('no row with a date and a close');
  const daily = typeof rows[0].time === 'string';
  if (rows.some((r) => (typeof r.time === 'string') !== daily)) throw new Error('the dates mix days and times');

  if (rows.length > 1 && rows[0].key > rows[rows.length - 1].key) rows.reverse();
  for (let i = 1; i < rows.length; ++i) {
    if (!(rows[i].key > rows[i - 1].key)) {
      throw new Error(`the dates are not in order: ${show(rows[i - 1].time)} then ${show(rows[i].time)}`);
    }
  }
  return {
    times: rows.map((r) => r.time),
    closes: Float64Array.from(rows, (r) => r.close),
    daily,
  };
}

function parseTime(cell) {
  if (cell === undefined || cell === '') return null;
  if (/^\d{4}-\d{2}-\d{2}$/.test(cell)) return Number.isNaN(Date.parse(cell)) ? null : cell;
  if (/^\d+(\.\d+)?$/.test(cell)) {
    const n = Number(cell);
    return Math.floor(n > 1e11 ? n / 1000 : n);       // milliseconds or seconds
  }
  // A time without a zone is read as UTC, so that the axis shows it as written.
  const iso = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(cell) ? `${cell.replace(' ', 'T')}Z` : cell;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

function show(time) {
  return typeof time === 'string' ? time : new Date(time * 1000).toISOString().replace('.000Z', 'Z');
}
