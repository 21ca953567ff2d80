// How many floats of the module's memory are NaN: what the calls look for
// before they leave missing values out or warn about them. A pass in
// JavaScript costs a nanosecond or two a value in V8, a fifth of the
// average's own time; this function of WebAssembly, over the same memory in
// simd128 lanes, a tenth of that (node bench/bench.mjs: average into out=
// against warn: false). It is a module of its own (the libraries' module
// holds their exports only), assembled here:
//
//   (module
//     (import "quendral" "memory" (memory 0))
//     (func (export "countNaN") (param $at i32) (param $count i32) (result i32)
//       (local $left i32) (local $nan i32) (local $lanes v128) (local $four v128) (local $one f32)
//       ... four floats at a time into $lanes (a NaN's lane of f32x4.ne is -1),
//       the last count % 4 one by one ...))
//
// An engine without simd128 refuses it when it validates it, and counts in
// JavaScript (countNaN below), as it runs quendral-scalar.wasm.

const i32 = 0x7f, f32 = 0x7d, v128 = 0x7b;
const get = 0x20, set = 0x21, tee = 0x22, constant = 0x41;
const block = [0x02, 0x40], loop = [0x03, 0x40], end = 0x0b, br = 0x0c, brIf = 0x0d;
const eqz = 0x45, add = 0x6a, sub = 0x6b, and = 0x71, shrU = 0x76, f32Load = 0x2a, f32Ne = 0x5c;
const simd = 0xfd, v128Load = 0x00, f32x4Ne = 0x42, i32x4Sub = [0xb1, 0x01], i32x4Lane = 0x1b;
const AT = 0, COUNT = 1, LEFT = 2, NAN = 3, LANES = 4, FOUR = 5, ONE = 6;

const body = [
  3, 2, i32, 2, v128, 1, f32, // the locals after the two parameters
  get, COUNT, constant, 2, shrU, set, LEFT, // $left = $count >> 2: the whole vectors
  ...block, ...loop,
  get, LEFT, eqz, brIf, 1,
  get, AT, simd, v128Load, 0, 0, set, FOUR, // v128.load align=1 offset=0
  get, LANES, get, FOUR, get, FOUR, simd, f32x4Ne, simd, ...i32x4Sub, set, LANES,
  get, AT, constant, 16, add, set, AT,
  get, LEFT, constant, 1, sub, set, LEFT,
  br, 0, end, end,
  get, LANES, simd, i32x4Lane, 0, get, LANES, simd, i32x4Lane, 1, add, // $nan = the lanes' sum
  get, LANES, simd, i32x4Lane, 2, add, get, LANES, simd, i32x4Lane, 3, add, set, NAN,
  get, COUNT, constant, 3, and, set, LEFT, // $left = $count & 3: the floats past them
  ...block, ...loop,
  get, LEFT, eqz, brIf, 1,
  get, AT, f32Load, 2, 0, tee, ONE, get, ONE, f32Ne, get, NAN, add, set, NAN,
  get, AT, constant, 4, add, set, AT,
  get, LEFT, constant, 1, sub, set, LEFT,
  br, 0, end, end,
  get, NAN, end,
];

// A size as unsigned LEB128; a name; a section: its id, its size, its bytes.
const size = (n) => (n < 0x80 ? [n] : [(n & 0x7f) | 0x80, ...size(n >>> 7)]);
const name = (text) => [...size(text.length), ...Array.from(text, (c) => c.charCodeAt(0))];
const section = (id, bytes) => [id, ...size(bytes.length), ...bytes];

const COUNTER = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // \0asm, version 1
  ...section(1, [1, 0x60, 2, i32, i32, 1, i32]), // type 0: (i32, i32) -> i32
  ...section(2, [1, ...name('quendral'), ...name('memory'), 0x02, 0x00, 0]), // the memory, at least 0 pages
  ...section(3, [1, 0]), // function 0 of type 0
  ...section(7, [1, ...name('countNaN'), 0x00, 0]), // exported
  ...section(10, [1, ...size(body.length), ...body]),
]);

// countNaN(floats, from, to): how many of floats[from] to floats[to - 1]
// are NaN, `floats` a view of `memory`.
export function nanCounter(memory) {
  if (!WebAssembly.validate(COUNTER)) return countNaN;
  const count = new WebAssembly.Instance(new WebAssembly.Module(COUNTER), { quendral: { memory } }).exports.countNaN;
  return (floats, from = 0, to = floats.length) => count(floats.byteOffset + 4 * from, to - from);
}

// The same in JavaScript. Each value times 0 is 0 but for a NaN or an
// infinity, so a sum of those in four chains (no wait on one add's result)
// is 0 for a series without either, at a third of the cost of comparing
// each value with itself (measured in V8); the values are counted one by
// one only when it is not.
export function countNaN(floats, from = 0, to = floats.length) {
  let s0 = 0, s1 = 0, s2 = 0, s3 = 0, i = from;
  for (; i + 3 < to; i += 4) {
    s0 += floats[i] * 0;
    s1 += floats[i + 1] * 0;
    s2 += floats[i + 2] * 0;
    s3 += floats[i + 3] * 0;
  }
  for (; i < to; ++i) s0 += floats[i] * 0;
  if (s0 + s1 + s2 + s3 === 0) return 0;
  let count = 0;
  for (let k = from; k < to; ++k) if (floats[k] !== floats[k]) ++count;
  return count;
}
