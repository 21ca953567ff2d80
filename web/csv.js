// A close series from CSV text, in two steps, so that the page can ask
// rather than guess:
//
//   readTable(text)  the file's columns: which holds the dates (the one
//                    named date/time/timestamp/datetime/day, else the
//                    first), which the symbols (the one named
//                    symbol/ticker, else the one column of text), which
//                    could hold the closes (every other column of numbers),
//                    and which does: the one named close, else the one
//                    named adj close/price/last/value; none (-1) when no
//                    name says it, or when several do.
//   series(table, { column, symbol })
//                    one column's closes, of one symbol where the file has
//                    a symbol column, in time order, with the rows left out
//                    and why: an empty close, or one that is not a finite
//                    number ("null", "n/a", "NaN", an infinity). The
//                    average then runs over the closes there are.
//
// A first line with no number and no date in it names the columns; without one, the
// columns are "column 1", "column 2"... and none is the close until the
// user says so.
//
// Times: YYYY-MM-DD stays a business day (the chart's day axis); anything
// else Date.parse reads, or a Unix time in seconds or milliseconds, becomes
// UTC seconds (the chart's intraday axis).
const DATE = /^(date|time|timestamp|datetime|day)$/;
const SYMBOL = /^(symbol|ticker)$/;
const CLOSE = /^close$/;
const CLOSE_TOO = /^(adj\.? ?close|adjusted close|price|last|value)$/;

export function readTable(text) {
  const lines = text.replace(/^\uFEFF/, '').split(/\r?\n/);
  let at = 0;
  while (at < lines.length && lines[at].trim() === '') ++at;
  if (at === lines.length) throw new Error('the file is empty');

  const separator = [',', ';', '\t'].reduce((best, s) =>
    lines[at].split(s).length > lines[at].split(best).length ? s : best, ',');
  const cells = (line) => line.split(separator).map((c) => c.trim().replace(/^"(.*)"$/, '$1'));

  const first = cells(lines[at]);
  const header = first.every((c) => !isNumber(c) && !looksLikeTime(c));
  const width = first.length;
  const names = header ? first : first.map((_, i) => `column ${i + 1}`);
  if (header) ++at;
  const rows = [];
  for (let i = at; i < lines.length; ++i) {
    if (lines[i].trim() !== '') rows.push({ line: i + 1, cells: cells(lines[i]) });
  }
  if (rows.length === 0) throw new Error('the file has no rows under its column names');
  if (width < 2) throw new Error('the file needs a date column and a column of closes');

  const lower = names.map((n) => n.toLowerCase());
  const named = (pattern) => lower.flatMap((n, i) => (pattern.test(n) ? [i] : []));
  const date = header && named(DATE).length ? named(DATE)[0] : 0;

  // A column of text: more of its filled cells are words than numbers.
  const texts = [], numbers = [];
  for (let c = 0; c < width; ++c) {
    if (c === date) continue;
    let words = 0, values = 0;
    for (const { cells: row } of rows) {
      const cell = row[c] ?? '';
      if (cell === '') continue;
      if (isNumber(cell)) ++values; else ++words;
    }
    if (words > values) texts.push(c);
    else if (values > 0) numbers.push(c);
  }
  const symbolNamed = texts.filter((c) => SYMBOL.test(lower[c]));
  let symbol = -1;
  if (symbolNamed.length === 1) symbol = symbolNamed[0];
  else if (texts.length === 1) symbol = texts[0];
  else if (texts.length > 1) {
    throw new Error(`the file has ${texts.length} columns of text (${texts.map((c) => names[c]).join(', ')}): ` +
                    'name the one of the symbols "symbol"');
  }
  if (numbers.length === 0) throw new Error('the file has no column of numbers besides the dates');

  const pick = (pattern) => numbers.filter((c) => pattern.test(lower[c]));
  let close = -1;
  if (header) {
    const exact = pick(CLOSE), other = pick(CLOSE_TOO);
    if (exact.length === 1) close = exact[0];
    else if (exact.length === 0 && other.length === 1) close = other[0];
  }
  const symbols = symbol < 0 ? []
                : [...new Set(rows.map((r) => r.cells[symbol] ?? '').filter((s) => s !== ''))].sort();
  return { names, header, rows, date, symbol, symbols, candidates: numbers, close };
}

export function series(table, { column, symbol } = {}) {
  if (!table.candidates.includes(column)) throw new Error(`no column ${column} of closes`);
  if (table.symbol >= 0 && !table.symbols.includes(symbol)) throw new Error(`no symbol ${symbol} in the file`);
  const empty = [], notNumber = [], words = new Set();
  const rows = [];
  let total = 0;
  for (const { line, cells } of table.rows) {
    if (table.symbol >= 0 && cells[table.symbol] !== symbol) continue;
    ++total;
    const cell = cells[column] ?? '';
    if (cell === '') { empty.push(line); continue; }
    const close = Number(cell);
    if (!isNumber(cell) || !Number.isFinite(close)) { notNumber.push(line); words.add(cell); continue; }
    const time = parseTime(cells[table.date]);
    if (time === null) throw new Error(`line ${line}: cannot read the date ${JSON.stringify(cells[table.date] ?? '')}`);
    rows.push({ time, key: typeof time === 'string' ? Date.parse(`${time}T00:00:00Z`) / 1000 : time, close, line });
  }
  if (rows.length === 0) {
    throw new Error(`no row with a date and a close in ${table.names[column]}` +
                    (table.symbol >= 0 ? ` for ${symbol}` : ''));
  }
  const daily = typeof rows[0].time === 'string';
  if (rows.some((r) => (typeof r.time === 'string') !== daily)) throw new Error('the dates mix days and times');

  // Oldest first, as the indicator reads it: a file newest first (as many
  // downloads are) is turned round, any other order sorted.
  let order = 'oldest first';
  if (rows.some((r, i) => i > 0 && !(r.key > rows[i - 1].key))) {
    order = rows.every((r, i) => i === 0 || r.key < rows[i - 1].key) ? 'newest first' : 'not in time order';
    rows.sort((a, b) => a.key - b.key);
  }
  for (let i = 1; i < rows.length; ++i) {
    if (rows[i].key === rows[i - 1].key) {
      throw new Error(`two rows at ${show(rows[i].time)} (lines ${rows[i - 1].line} and ${rows[i].line})`);
    }
  }
  return {
    times: rows.map((r) => r.time),
    closes: Float64Array.from(rows, (r) => r.close),
    daily,
    order,
    rows: total,
    left: { empty, notNumber, texts: [...words] },
  };
}

// A date or a time as a data row starts with one (a name never does).
function looksLikeTime(cell) {
  return /^(\d{4}-\d{2}-\d{2}|\d{1,2}[/.]\d{1,2}[/.]\d{2,4})/.test(cell);
}

// A number as the file writes one: digits, a sign, a point, an exponent
// (Number() alone would take "", "0x1f" and "Infinity" as numbers).
function isNumber(cell) {
  return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(cell);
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
