// The WebAssembly module: its bytes, read beside this package in Node.js or
// fetched from beside it in a browser, and the memory each call lays its
// arrays out in.
import { nanCounter } from './nan.js';

const isNode = typeof process === 'object' && process !== null &&
               typeof process.versions === 'object' && typeof process.versions.node === 'string';

// The two builds of the module, in the package's top folder. The sweep runs
// in simd128 lanes in the first; an engine without simd128 refuses it when
// it validates it, and gets the second, whose sweep runs in one lane. Both
// give the same bits.
export const MODULES = { simd128: 'quendral.wasm', scalar: 'quendral-scalar.wasm' };

export async function moduleBytes(file) {
  const url = new URL(`../${file}`, import.meta.url);
  if (isNode) {
    const { readFile } = await import('node:fs/promises');
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`quendral: cannot load ${url}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

// The module the engine runs: the simd128 one wherever it validates.
export async function loadBest() {
  const simd = await moduleBytes(MODULES.simd128);
  if (WebAssembly.validate(simd)) return { lanes: 'simd128', exports: await instantiate(simd) };
  return { lanes: 'scalar', exports: await instantiate(await moduleBytes(MODULES.scalar)) };
}

export async function load(lanes) {
  return instantiate(await moduleBytes(MODULES[lanes]));
}

async function instantiate(bytes) {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return instance.exports;
}

const PAGE = 65536;
// wasm32 addresses are 32 bits: nothing can lie past 4 GiB.
const ADDRESS_SPACE = 2 ** 32;

// The module's memory above its stack and data (__heap_base), where each
// call's arrays go, one call at a time (JavaScript calls into the module
// never overlap). It grows to the largest call's needs and stays there:
// nothing is allocated or freed per call, so nothing can leak.
export class Scratch {
  constructor(exports) {
    this.memory = exports.memory;
    this.base = align(exports.__heap_base.value);
    // countNaN(floats, from, to), over a view of this memory (nan.js).
    this.countNaN = nanCounter(this.memory);
  }

  // Room for `bytes` from this.base, growing the memory if need be; a
  // RangeError naming `what` if the module cannot have it. Called before
  // anything is written anywhere.
  reserve(bytes, what) {
    const end = this.base + bytes;
    const have = this.memory.buffer.byteLength;
    if (end > have) {
      if (end > ADDRESS_SPACE) {
        throw new RangeError(`${what} needs ${bytes} bytes, more than a wasm32 module can address`);
      }
      try {
        this.memory.grow(Math.ceil((end - have) / PAGE));
      } catch {
        throw new RangeError(`${what} needs ${bytes} bytes, more than the engine gives the module's memory`);
      }
    }
    return this.base;
  }

  // Views of the memory as it is now (growing it detaches the old ones).
  floats(address, count) { return new Float32Array(this.memory.buffer, address, count); }
  ints(address, count) { return new Int32Array(this.memory.buffer, address, count); }
  bytes(address, count) { return new Uint8Array(this.memory.buffer, address, count); }
}

// Arrays start on 16 bytes, which the lanes load best from.
export function align(bytes) {
  return Math.ceil(bytes / 16) * 16;
}
