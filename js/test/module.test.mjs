// What the modules are: no imports (no C library, nothing the host must
// provide), exactly every library's exports as cmake/targets.json lists them
// (named by QUENDRAL_TARGETS_JSON, as js/CMakeLists.txt links them) and the
// memory, simd128 in one and not in the other, relaxed SIMD in neither; and
// the package's choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { moduleBytes, MODULES } from '../src/module.js';
import { lanes } from '../src/index.js';

const targets = process.env.QUENDRAL_TARGETS_JSON;
if (!targets) throw new Error('QUENDRAL_TARGETS_JSON must name cmake/targets.json');
const { libraries } = JSON.parse(readFileSync(targets, 'utf8'));
const expectedExports = [
  ...libraries.flatMap((library) => library.exports.map((name) => `function ${name}`)),
  'global __heap_base', 'memory memory',
].sort();

// The target_features section: a count, then for each a prefix (+ used) and a name.
function features(module) {
  const [section] = WebAssembly.Module.customSections(module, 'target_features');
  if (!section) return [];
  const bytes = new Uint8Array(section), names = [];
  let at = 1; // the count fits one byte here
  for (let k = 0; k < bytes[0]; ++k) {
    const prefix = String.fromCharCode(bytes[at]), length = bytes[at + 1];
    names.push(prefix + new TextDecoder().decode(bytes.subarray(at + 2, at + 2 + length)));
    at += 2 + length;
  }
  return names;
}

for (const [which, file] of Object.entries(MODULES)) {
  test(`${file}: no imports, the package's exports, its features`, async () => {
    const module = new WebAssembly.Module(await moduleBytes(file));
    assert.deepEqual(WebAssembly.Module.imports(module), []);
    assert.deepEqual(WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort(), expectedExports);
    const used = features(module);
    assert.equal(used.includes('+simd128'), which === 'simd128', `features ${used}`);
    assert.ok(!used.some((f) => f.includes('relaxed')), `features ${used}`);
  });
}

test('the package runs the simd128 module where the engine validates it', async () => {
  assert.equal(lanes, WebAssembly.validate(await moduleBytes(MODULES.simd128)) ? 'simd128' : 'scalar');
});
