// The options the calls take, checked before anything is written, and what
// they do around the module's calls: missing values (NaN) left out or
// reported, the warm-up shown as missing.

// What a value is, for the messages.
export function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return `an array of length ${value.length}`;
  if (ArrayBuffer.isView(value)) return `${value.constructor.name}(${value.length ?? value.byteLength})`;
  switch (typeof value) {
    case 'string': return JSON.stringify(value);
    case 'number': return Object.is(value, -0) ? '-0' : String(value);
    case 'bigint': return `${value}n`;
    case 'undefined': case 'boolean': return String(value);
    case 'function': return 'a function';
    default: {
      const name = value.constructor?.name;
      if (!name || name === 'Object') return 'an object';
      return `${/^[AEIOU]/i.test(name) ? 'an' : 'a'} ${name}`;
    }
  }
}

// options as an object of known keys (an empty one when undefined), or a
// TypeError naming the key it does not know.
export function optionsOf(options, keys) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`options must be an object, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (!keys.includes(key)) {
      const known = keys.length === 1 ? `there is ${keys[0]}` : `there are ${keys.slice(0, -1).join(', ')} and ${keys.at(-1)}`;
      throw new TypeError(`unknown option ${JSON.stringify(key)} (${known})`);
    }
  }
  return options;
}

export function checkOut(out, length, what) {
  if (out === undefined) return undefined;
  if (!(out instanceof Float32Array)) throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== length) throw new RangeError(`out has ${out.length} values, not ${what} (${length})`);
  return out;
}

export function checkFlag(value, name) {
  if (value === undefined) return false;
  if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false, not ${describe(value)}`);
  return value;
}

export function checkWarmup(value) {
  if (value === undefined || value === 'pass') return false;
  if (value === 'nan') return true;
  const error = typeof value === 'string' ? RangeError : TypeError;
  throw new error(`warmup must be 'pass' (the default) or 'nan', not ${describe(value)}`);
}

// Where a warning about missing values goes: null for `warn: false`, the
// caller's function, or by default Node.js's process warnings where there
// are any (a browser has none) and the console elsewhere.
export function warnRoute(value) {
  if (value === false) return null;
  if (typeof value === 'function') return value;
  if (value !== undefined && value !== true) {
    throw new TypeError(`warn must be false, true or a function taking the message, not ${describe(value)}`);
  }
  return emitWarning;
}

function emitWarning(message) {
  const process = globalThis.process;
  if (typeof process?.emitWarning === 'function') {
    process.emitWarning(message, { type: 'QuendralWarning', code: 'QUENDRAL_MISSING' });
  } else {
    console.warn(message);
  }
}

const counted = (count, noun) => `${count} ${noun}${count === 1 ? '' : 's'}`;
const are = (count) => (count === 1 ? 'is' : 'are');

// The warning of a call whose values held `missing` NaNs of `total` (in
// `where`, words such as "in values") and whose averages, as the module
// wrote them, hold `nan` NaNs of `outputs`; `way` the option that leaves
// missing values out, as the call takes it.
export function missingMessage(missing, total, where, nan, outputs, way) {
  return `${missing} of ${counted(total, 'value')} ${are(missing)} missing (NaN) ${where}; ` +
         `${nan} of ${counted(outputs, 'average')} ${are(nan)} NaN: every average after a missing value ` +
         `past the warm-up is NaN. Pass ${way} to leave missing values out.`;
}

// "in symbol 3", "in symbols 0 and 2", "in symbols 0, 1, 2, 3, 4 and 7 more".
export function inSymbols(symbols) {
  const shown = 5;
  if (symbols.length === 1) return `in symbol ${symbols[0]}`;
  if (symbols.length <= shown) return `in symbols ${symbols.slice(0, -1).join(', ')} and ${symbols.at(-1)}`;
  return `in symbols ${symbols.slice(0, shown).join(', ')} and ${symbols.length - shown} more`;
}

// ---- Missing values and the warm-up over floats in the module's memory ----

// The valid values of `series` to the front of `kept` (another array of
// at least as many floats): how many there are.
export function compact(series, kept) {
  let j = 0;
  for (let i = 0; i < series.length; ++i) {
    const v = series[i];
    if (v === v) kept[j++] = v;
  }
  return j;
}

// The averages of the `kept` valid values of `series`, `floats[from...]`
// in order, spread to the places of those values at `floats[to...]`, NaN
// at the missing ones. Backwards, so that `to` may be `from` or past it.
export function spread(series, kept, floats, from, to) {
  let j = from + kept;
  for (let i = series.length - 1; i >= 0; --i) {
    floats[to + i] = series[i] !== series[i] ? NaN : floats[--j];
  }
}

// The pass-through of `period` as missing: `row`'s first period + 1
// values NaN, or with `series` (skipna) the places of its first
// period + 1 valid values.
export function maskWarmup(row, period, series) {
  if (!series) {
    row.fill(NaN, 0, Math.min(row.length, period + 1));
    return;
  }
  let left = period + 1;
  for (let i = 0; i < row.length && left > 0; ++i) {
    if (series[i] === series[i]) {
      row[i] = NaN;
      --left;
    }
  }
}
