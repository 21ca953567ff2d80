// The files a page folder's index.html needs, followed as a browser would:
// the HTML's own src and href, the import map, and each module's static and
// dynamic imports with a literal specifier, relative to the module that
// names it; then the files the page loads at run time under names that no
// import spells out (given on the command line: the package builds its
// modules' URLs, the page fetches its sample). Prints every file reached,
// one a line, relative to the folder, and fails naming each one missing.
//
//   node page-files.mjs FOLDER [FILE ...]
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [folder, ...loaded] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node page-files.mjs FOLDER [FILE ...]');
  process.exit(2);
}
const root = pathToFileURL(join(folder, sep));
const local = (url) => url.protocol === 'file:' && url.href.startsWith(root.href);
const name = (url) => relative(fileURLToPath(root), fileURLToPath(url)).split(sep).join('/');

// Comments that open a line (the package's own show imports in them); a
// URL inside a string is left as it is.
const code = (text) => text.replace(/^\s*\/\*[\s\S]*?\*\//gm, '').replace(/^\s*\/\/.*$/gm, '');
const SPECIFIERS = [
  /(?:^|[;}\n])\s*import\s*(?:[\w$*{}\s,]+?\s*from\s*)?(['"])([^'"\n]+)\1/g,
  /(?:^|[;}\n])\s*export\s*(?:\*(?:\s*as\s+[\w$]+)?|\{[\w$\s,]*\})\s*from\s*(['"])([^'"\n]+)\1/g,
  /\bimport\(\s*(['"])([^'"\n]+)\1\s*\)/g,
];

const reached = new Map(), missing = [];
let imports = {};

function reach(url, from) {
  url = new URL(url.href.split(/[?#]/)[0]);
  if (!local(url)) throw new Error(`${from} names ${url.href}, outside the folder`);
  const file = fileURLToPath(url);
  if (reached.has(url.href)) return null;
  reached.set(url.href, from);
  if (!existsSync(file) || !statSync(file).isFile()) {
    missing.push(`${name(url)} (named by ${from})`);
    return null;
  }
  return readFileSync(file, 'utf8');
}

function module(url, from) {
  const text = reach(url, from);
  if (text === null) return;
  for (const pattern of SPECIFIERS) {
    for (const [, , specifier] of code(text).matchAll(pattern)) {
      if (specifier.startsWith('node:')) continue;            // Node.js only, behind its check
      let target;
      if (/^(\.{0,2}\/)/.test(specifier)) target = new URL(specifier, url);
      else if (Object.hasOwn(imports, specifier)) target = new URL(imports[specifier], root);
      else throw new Error(`${name(url)} imports '${specifier}', which the import map does not name`);
      module(target, name(url));
    }
  }
}

const index = new URL('index.html', root);
const html = reach(index, 'the folder');
if (html === null) {
  console.error(`page-files: ${folder} has no index.html`);
  process.exit(1);
}
const map = html.match(/<script\s+type="importmap">([\s\S]*?)<\/script>/);
if (map) imports = JSON.parse(map[1]).imports ?? {};
for (const [, tag, attribute, value] of html.matchAll(/<(\w+)\b[^>]*?\s(src|href)="([^"]*)"/g)) {
  if (/^([a-z]+:|#|$)/i.test(value)) continue;                 // https:, data:, mailto:, an anchor
  const url = new URL(value, index);
  if (tag === 'script') module(url, 'index.html');
  else reach(url, 'index.html');
}
for (const file of loaded) reach(new URL(file, root), 'the page at run time');

for (const url of [...reached.keys()].sort()) console.log(name(new URL(url)));
if (missing.length) {
  console.error(`page-files: ${folder} lacks ${missing.join(', ')}`);
  process.exit(1);
}
