// Debian's Chromium (or the one QUENDRAL_CHROMIUM names), headless, driven
// by puppeteer-core, with the page's folder served on 127.0.0.1 (by the
// tests' own server, or by another already serving it). Every wait is
// bounded, and a watchdog ends the browser should anything still hang.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { accessSync, constants } from 'node:fs';
import puppeteer from 'puppeteer-core';
import { serve } from './server.mjs';

export const TIMEOUT = 30_000;

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set (the wasm32 build's ctest sets it)`);
  return value;
}

export function findChromium() {
  if (process.env.QUENDRAL_CHROMIUM) return process.env.QUENDRAL_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = join(dir, name);
      try { accessSync(file, constants.X_OK); return file; } catch { /* the next one */ }
    }
  }
  throw new Error('no chromium on PATH: install it (apt-get install chromium) or name it in QUENDRAL_CHROMIUM');
}

// A browser, a server of `root` (and of `pages`, held in memory) and a page
// that may load nothing from anywhere else: any other request is refused
// and listed in `outside`, and any answer but success in `failed` (a file
// the folder lacks), which the tests expect empty. With `origin`, the page
// comes from a server already serving the folder there instead.
export async function open(root, pages = {}, { origin } = {}) {
  if (origin && Object.keys(pages).length) throw new Error('pages held in memory need the tests\' own server');
  const server = origin ? { origin: origin.replace(/\/$/, ''), served: [], close: async () => {} }
                        : await serve(root, pages);
  const profile = await mkdtemp(join(tmpdir(), 'quendral-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--window-size=1280,800'];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: findChromium(), headless: true, userDataDir: profile, args,
      timeout: TIMEOUT, protocolTimeout: 2 * TIMEOUT,
      defaultViewport: { width: 1280, height: 800, deviceScaleFactor: 1 },
    });
  } catch (error) {
    await server.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  const watchdog = setTimeout(() => {
    console.error('# the browser test ran past its time: ending the browser');
    browser.process()?.kill('SIGKILL');
  }, 8 * TIMEOUT);
  watchdog.unref();

  const page = await browser.newPage();
  page.setDefaultTimeout(TIMEOUT);
  page.setDefaultNavigationTimeout(TIMEOUT);
  const errors = [], outside = [], failed = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('response', (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
  });
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith(server.origin + '/') || url.startsWith('data:') || url.startsWith('blob:')) {
      request.continue();
    } else {
      outside.push(url);
      request.abort('blockedbyclient');
    }
  });

  return {
    browser, page, server, errors, outside, failed,
    async close() {
      clearTimeout(watchdog);
      await browser.close().catch(() => browser.process()?.kill('SIGKILL'));
      await server.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
