// A static server for the page's tests: one folder on 127.0.0.1 at a port
// the system picks, each file with the type a browser insists on
// (application/wasm for WebAssembly.instantiateStreaming, text/javascript
// for modules), a few pages of the tests' own held in memory, and the
// paths in `hidden` answered 404, as a folder without them would be.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.csv': 'text/csv; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.md': 'text/plain; charset=utf-8',
  '': 'text/plain; charset=utf-8',          // LICENSE
};

export async function serve(root, pages = {}) {
  const served = [], hidden = new Set();
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    served.push(path);
    const send = (status, type, body) => {
      response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      response.end(body);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return send(405, TYPES[''], 'GET only');
    if (Object.hasOwn(pages, path)) return send(200, TYPES['.html'], pages[path]);
    if (hidden.has(path)) return send(404, TYPES[''], `no ${path}`);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== root && !file.startsWith(root + sep)) return send(403, TYPES[''], 'outside the folder');
    const type = TYPES[extname(file)];
    if (type === undefined) return send(415, TYPES[''], `no type for ${extname(file)}`);
    try {
      send(200, type, await readFile(file));
    } catch {
      send(404, TYPES[''], `no ${path}`);
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    hidden,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
