// The extension through @duckdb/node-api, as a Node.js user loads it: every
// run of the committed vectors from FLOAT and DOUBLE lists in one query, and
// what a user sees of NULLs, sweeps and refused arguments.
//
//   QUENDRAL_DUCKDB_EXTENSION=path/quendral.duckdb_extension QUENDRAL_VECTORS=tests/vectors/vectors.txt \
//     node --test extension.test.mjs      (from the folder whose node_modules holds @duckdb/node-api)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const extension = process.env.QUENDRAL_DUCKDB_EXTENSION;
const vectorsFile = process.env.QUENDRAL_VECTORS;

const word = new Uint32Array(1);
const single = new Float32Array(word.buffer);
const fromBits = (hex) => { word[0] = parseInt(hex, 16); return single[0]; };
const bitsOf = (value) => { single[0] = value; return word[0]; };

// The vectors: "series NAME COUNT", its inputs' bits, then "run P R M" lines
// each followed by the outputs' bits.
function readVectors(text) {
  const runs = [];
  const lines = text.split('\n').filter((line) => line.trim() !== '' && !line.startsWith('#'));
  let inputs = null;
  for (let i = 0; i < lines.length; i++) {
    const words = lines[i].trim().split(/\s+/);
    if (words[0] === 'series') {
      inputs = lines[++i].trim().split(/\s+/).map(fromBits);
    } else if (words[0] === 'run') {
      const outputs = lines[++i].trim().split(/\s+/).map((hex) => parseInt(hex, 16));
      runs.push({ inputs, period: Number(words[1]), rsPeriod: Number(words[2]), multiplier: fromBits(words[3]),
                  outputs });
    }
  }
  return runs;
}

// A value as SQL text that casts back to exactly that float.
function literal(value) {
  if (Number.isNaN(value)) return 'nan';
  if (value === Infinity) return 'inf';
  if (value === -Infinity) return '-inf';
  if (Object.is(value, -0)) return '-0.0';
  return String(value);
}

async function connect() {
  const instance = await DuckDBInstance.create(':memory:', { allow_unsigned_extensions: 'true' });
  const connection = await instance.connect();
  await connection.run(`LOAD '${extension}'`);
  return connection;
}

async function rows(connection, sql) {
  return (await connection.runAndReadAll(sql)).getRowsJS();
}

test('every run of the committed vectors, from FLOAT and DOUBLE lists', async () => {
  // A NaN multiplier is refused, as by the packages (the test below).
  const runs = readVectors(readFileSync(vectorsFile, 'utf8')).filter((run) => !Number.isNaN(run.multiplier));
  assert.ok(runs.length > 0, 'no runs in ' + vectorsFile);
  const connection = await connect();
  const values = runs.map((run, id) =>
    `(${id}, '[${run.inputs.map(literal).join(', ')}]', ${run.period}, ${run.rsPeriod}, '${literal(run.multiplier)}'::DOUBLE)`);
  await connection.run(`CREATE TABLE runs AS SELECT * FROM (VALUES ${values.join(', ')}) t(id, v, p, r, m)`);
  for (const type of ['FLOAT', 'DOUBLE']) {
    const got = await rows(connection, `SELECT id, quendral(v::${type}[], p, r, m) FROM runs ORDER BY id`);
    assert.equal(got.length, runs.length);
    for (const [id, averages] of got) {
      const want = runs[id].outputs;
      assert.equal(averages.length, want.length, `run ${id}`);
      averages.forEach((value, i) => {
        word[0] = want[i];
        if (Number.isNaN(single[0])) {
          assert.ok(Number.isNaN(value), `${type} run ${id} value ${i}: NaN expected, got ${value}`);
        } else {
          assert.equal(bitsOf(value).toString(16), want[i].toString(16), `${type} run ${id} value ${i}`);
        }
      });
    }
  }
});

test('NULLs: a NULL list or parameter gives NULL, a NULL element NULL in its place', async () => {
  const connection = await connect();
  const [[list, parameter, elements, sweep]] = await rows(connection,
    `SELECT quendral(NULL::FLOAT[], 1, 1, 1.0), quendral([1, 2]::FLOAT[], 1, NULL, 1.0),
            quendral([10, NULL, 11, NULL]::FLOAT[], 1, 1, 0.0),
            quendral_sweep([10, NULL, 11]::FLOAT[], [0, 1], [1], [0.0])`);
  assert.equal(list, null);
  assert.equal(parameter, null);
  // The missing values leave the state as it was: 10 then 11 is the series
  // (with period 0 the second value blends from 0 with weight 2).
  assert.deepEqual(elements, [10, null, 11, null]);
  assert.deepEqual(sweep, [[10, null, 22], [10, null, 11]]);
});

test('refused arguments reject the query with DuckDB\'s error', async () => {
  const connection = await connect();
  const cases = [
    ['quendral([1, 2]::FLOAT[], -1, 1, 1.0)', /period must be between 0 and 2147483647, got -1/],
    ['quendral([1, 2]::FLOAT[], 1, 1, \'nan\'::DOUBLE)', /multiplier must be a number, not NaN/],
    ['quendral_sweep([1, 2]::FLOAT[], [1], []::BIGINT[], [1.0])', /rs_periods is empty: give at least one value/],
  ];
  for (const [call, error] of cases) {
    await assert.rejects(connection.run(`SELECT ${call}`), error, call);
  }
});
