// quendral: the strength-weighted exponential average, from the WebAssembly
// build of the C library: the same output bits as Quendral.dll and
// libQuendral.so, in Node.js (18 and later) and in browsers.
//
//   import { average, sweep, Stream } from 'quendral';
//   const smoothed = average(closes, 14, 9, 2);          // a Float32Array
//   const live = new Stream(3, 14, 9, 2);                 // three symbols
//   live.feed(history); live.push(bar); live.amend(bar);
//
// The module is loaded once, when this file is imported (top-level await).
import { loadBest } from './module.js';
import { bind } from './api.js';

const loaded = await loadBest();

// 'simd128' where the engine runs WebAssembly's 128-bit lanes (every current
// one), 'scalar' elsewhere: the sweep's lanes. The bits are the same.
export const lanes = loaded.lanes;

export const { average, sweep, Stream } = bind(loaded.exports);
