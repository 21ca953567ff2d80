// What the tests share: the package's calls as index.js gives them and
// over each module, and a small seeded random source.
import { load, MODULES } from '../src/module.js';
import { bind } from '../src/api.js';
import * as quendral from '../src/index.js';

export const apis = [['index.js', quendral]];
for (const lanes of Object.keys(MODULES)) apis.push([MODULES[lanes], bind(await load(lanes))]);

export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s / 2 ** 32;
  };
}
