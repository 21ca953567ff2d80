// The committed vectors (tests/vectors/vectors.txt, named by QUENDRAL_VECTORS):
// series of float bits, each with runs of parameters and the output bits
// every build must give; an overlap run has the output `shift` values from
// the input in one array. Its format is make_vectors.py's.
import { readFileSync } from 'node:fs';

export function readVectors() {
  const file = process.env.QUENDRAL_VECTORS;
  if (!file) throw new Error('QUENDRAL_VECTORS must name tests/vectors/vectors.txt');
  const text = readFileSync(file, 'utf8').split('\n').filter((line) => !line.startsWith('#')).join(' ');
  const tokens = text.split(/\s+/).filter(Boolean);
  let at = 0;
  const words = (count) => Uint32Array.from(tokens.slice(at, (at += count)), (w) => parseInt(w, 16));
  const series = [];
  while (at < tokens.length) {
    const keyword = tokens[at++];
    if (keyword === 'series') {
      const name = tokens[at++], count = Number(tokens[at++]);
      series.push({ name, input: words(count), runs: [] });
      continue;
    }
    const s = series[series.length - 1];
    const shift = keyword === 'overlap' ? Number(tokens[at++]) : null;
    const period = Number(tokens[at++]), rsPeriod = Number(tokens[at++]);
    const multiplier = floatOf(words(1)[0]);
    s.runs.push({ shift, period, rsPeriod, multiplier, expected: words(s.input.length) });
  }
  if (series.length === 0) throw new Error(`no series in ${file}`);
  return series;
}

export function floatOf(word) {
  return new Float32Array(new Uint32Array([word]).buffer)[0];
}

export function floatsOf(words) {
  return new Float32Array(Uint32Array.from(words).buffer);
}

export function bitsOf(floats) {
  return new Uint32Array(floats.buffer, floats.byteOffset, floats.length);
}

const isNaNWord = (w) => (w & 0x7f800000) === 0x7f800000 && (w & 0x7fffff) !== 0;

// The indices where got differs from expected, any NaN matching any NaN
// (WebAssembly leaves a NaN's sign and payload open).
export function differences(got, expected) {
  const bad = [];
  for (let i = 0; i < expected.length; ++i) {
    if (got[i] !== expected[i] && !(isNaNWord(got[i]) && isNaNWord(expected[i]))) bad.push(i);
  }
  return bad;
}

export function describeRun(s, run) {
  const where = run.shift === null ? '' : ` overlap ${run.shift}`;
  return `${s.name}${where} ${run.period} ${run.rsPeriod} ${run.multiplier}`;
}

export function hex(word) {
  return (word >>> 0).toString(16).padStart(8, '0');
}
