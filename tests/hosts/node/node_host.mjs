// A Node.js host, through koffi, declared as the README shows: the worked
// examples, bit for bit, and a call with a bad period, which must write
// nothing. Exit status 0 when every check holds.
//
//   node node_host.mjs path/to/libQuendral.so
import koffi from 'koffi';

const lib = koffi.load(process.argv[2]);
const Quendral = lib.func('int Quendral(const float *input, int period, int rsPeriod, ' +
                          'float multiplier, int count, float *output)');

const bits = (values) => Array.from(new Uint32Array(values.buffer), (b) => b.toString(16).padStart(8, '0'));
let failures = 0;

function check(what, input, period, rsPeriod, multiplier, expected) {
  const values = new Float32Array(input);
  const output = new Float32Array(values.length);
  const n = Quendral(values, period, rsPeriod, multiplier, values.length, output);
  const got = bits(output), want = expected.map((b) => b.toString(16).padStart(8, '0'));
  const ok = n === values.length && got.every((b, i) => b === want[i]);
  console.log(`${what}: ${ok ? 'ok' : `WRONG (returned ${n})`}`);
  if (!ok) {
    got.forEach((b, i) => console.log(`  [${i}] got ${b} expected ${want[i]}`));
    ++failures;
  }
}

// 0 0 3 6 -> 0 0 3 5;  5 5 5 5 5 5 -> 5 10 0 10 0 10
check('0 0 3 6, period 2', [0, 0, 3, 6], 2, 1, 0, [0x00000000, 0x00000000, 0x40400000, 0x40a00000]);
check('constant 5, period 0', [5, 5, 5, 5, 5, 5], 0, 1, 0,
      [0x40a00000, 0x41200000, 0x00000000, 0x41200000, 0x00000000, 0x41200000]);
// The multiplier counts here: it must arrive as a float.
check('0 1 16 2, rsPeriod 0, multiplier 1', [0, 1, 16, 2], 0, 0, 1,
      [0x00000000, 0x407fffd6, 0x42500006, 0xce0583b4]);

const untouched = new Float32Array([7, 7, 7, 7]);
const nothing = Quendral(new Float32Array([0, 0, 3, 6]), -1, 1, 0, 4, untouched) === 0 &&
                untouched.every((v) => v === 7);
console.log(`period -1: ${nothing ? 'ok, nothing written' : 'WRONG'}`);
if (!nothing) ++failures;
process.exit(failures > 0 ? 1 : 0);
