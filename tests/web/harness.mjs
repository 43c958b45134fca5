// What the browser tests share: the page served from its build folder by a static server of
// their own, headless Chromium driven by puppeteer-core, the native programs run in temporary
// folders, and WAV files made to order.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const env = {
  page: process.env.BRIMLET_WEB_PAGE || '',
  modules: process.env.BRIMLET_NODE_MODULES || '',
  chromium: process.env.BRIMLET_CHROMIUM || '',
  brimlet: process.env.BRIMLET_BINARY || '',
  preview: process.env.BRIMLET_PREVIEW_BINARY || '',
  prepare: process.env.BRIMLET_PREPARE_BINARY || '',
  examples: process.env.BRIMLET_EXAMPLES || '',
};

// Ends the run as skipped (CTest's SKIP_RETURN_CODE) when the page or the browser is missing.
export function requireBrowser() {
  const missing = [];
  // Each line a prerequisite, by name, as the C++ tests give theirs (tests/support/prerequisites.h):
  // tools/run-tests counts a skip by its first.
  if (!env.page || !fs.existsSync(path.join(env.page, 'brimlet.wasm')))
    missing.push('PAGE: the page was not built: emscripten (em++), node or npm was not found when this build was ' +
                 "configured (Debian's emscripten, nodejs and npm: tools/prerequisites install web, then configure again)");
  if (!env.chromium || !fs.existsSync(env.chromium))
    missing.push('CHROMIUM: Chromium was not found when this build was configured ' +
                 "(Debian's chromium: tools/prerequisites install web, then configure again)");
  if (!env.modules || !fs.existsSync(path.join(env.modules, 'puppeteer-core')))
    missing.push('PUPPETEER: puppeteer-core is not installed (the build runs npm ci of web/package-lock.json)');
  if (missing.length) {
    console.log(missing.join('\n'));
    process.exit(77);
  }
}

export function nodeModule(name) {
  return createRequire(path.join(env.modules, 'index.js'))(name);
}

export function tempDir(prefix = 'brimlet-web-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.tsv': 'text/tab-separated-values; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// A static server of the page folder on the loopback address, as any static server serves it;
// it keeps the path of every request it answers.
export async function serve(root) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root)) file = root;
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end('not found');
        return;
      }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Headless Chromium with a profile of its own; the sandbox is left out only where it cannot run,
// as root.
export async function launch() {
  const puppeteer = nodeModule('puppeteer-core');
  const profile = tempDir('brimlet-chromium-');
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: env.chromium, headless: true, args,
                                           userDataDir: profile });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// The page's server and the browser, started once for a file of tests.
export async function servedAndLaunched() {
  const server = await serve(env.page);
  return { server, browser: await launch() };
}

// Opens the page at `width` pixels, downloads going to a fresh folder, every request the page
// and its workers make recorded.
export async function openPage(browser, origin, { width = 1000, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('workercreated', (w) => {
    requests.push(w.url());
    w.client.send('Network.enable').catch(() => {});
    w.client.on('Network.requestWillBeSent', (e) => requests.push(e.request.url));
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const downloads = tempDir('brimlet-downloads-');
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
                                                      eventsEnabled: true });
  await page.goto(`${origin}/`, { waitUntil: 'load' });
  await page.bringToFront();
  await page.evaluate(() => window.brimletPage.ready);
  return { page, requests, errors, downloads };
}

// Hands files to the page through its file input, as the file chooser would, and waits until
// every one has its card and the progress bar says done.
export async function giveFiles(page, files) {
  const before = await page.evaluate(() => window.brimletPage.cards.length);
  const input = await page.$('#files');
  await input.uploadFile(...files);
  await waitDone(page, before + files.length);
}

// Drops files on the page's drop zone as a drag from the desktop would: the files, read from disk
// by the browser, in a DataTransfer on a drop event.
export async function dropFiles(page, files) {
  const before = await page.evaluate(() => window.brimletPage.cards.length);
  const carrier = await page.evaluateHandle(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    return input;
  });
  await carrier.uploadFile(...files);
  await page.evaluate((input) => {
    const data = new DataTransfer();
    for (const f of input.files) data.items.add(f);
    const zone = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop'])
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
  }, carrier);
  await waitDone(page, before + files.length);
}

// Presses "Prepare this one" on card `k` and waits for the card it makes.
export async function prepareCard(page, k) {
  const before = await page.evaluate(() => window.brimletPage.cards.length);
  await page.evaluate((i) => Array.from(window.brimletPage.cards[i].li.querySelectorAll('button'))
    .find((b) => b.textContent.startsWith('Prepare this one')).click(), k);
  await waitDone(page, before + 1);
  return before;
}

export async function waitDone(page, cards) {
  await page.waitForFunction(
    (n) => window.brimletPage.cards.length >= n && !window.brimletPage.busy &&
           document.getElementById('progress-label').textContent.startsWith('Done'),
    { timeout: 120000 }, cards);
}

// A file the page offered for download, once it is complete.
export async function downloaded(folder, name, timeout = 30000) {
  const file = path.join(folder, name);
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) return fs.readFileSync(file);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${name} was not downloaded to ${folder}`);
}

// Bytes out of the page, by way of base64.
export async function bytesFrom(page, fn, ...args) {
  const text = await page.evaluate(async (source, a) => {
    const value = await (0, eval)(source)(...a);
    if (value === null || value === undefined) return null;
    const bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, fn.toString(), args);
  return text === null ? null : Buffer.from(text, 'base64');
}

// Runs a program in `dir`; its status, standard output and standard error as text.
export function run(program, args, dir) {
  const r = spawnSync(program, args, { cwd: dir, encoding: 'utf8' });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// A WAV file: the canonical 44-byte header of `channels` channels of `bits`-bit PCM at `rate`,
// then `data`; `extra` chunks (name and bytes) come between the format and the samples.
export function wav({ rate, channels = 1, bits = 8, data, extra = [] }) {
  const block = channels * (bits / 8);
  const chunks = [];
  const fmt = Buffer.alloc(16);
  fmt.writeUInt16LE(1, 0);
  fmt.writeUInt16LE(channels, 2);
  fmt.writeUInt32LE(rate, 4);
  fmt.writeUInt32LE(rate * block, 8);
  fmt.writeUInt16LE(block, 12);
  fmt.writeUInt16LE(bits, 14);
  chunks.push(['fmt ', fmt], ...extra, ['data', Buffer.from(data)]);
  const parts = [];
  for (const [id, body] of chunks) {
    const head = Buffer.alloc(8);
    head.write(id, 0, 'latin1');
    head.writeUInt32LE(body.length, 4);
    parts.push(head, body);
    if (body.length % 2 && id !== 'data') parts.push(Buffer.alloc(1));
  }
  const riff = Buffer.alloc(12);
  riff.write('RIFF', 0, 'latin1');
  riff.writeUInt32LE(4 + parts.reduce((n, p) => n + p.length, 0), 4);
  riff.write('WAVE', 8, 'latin1');
  return Buffer.concat([riff, ...parts]);
}

// The 16-bit samples of a WAV file's data chunk.
export function wavSamples(file) {
  for (let at = 12; at + 8 <= file.length;) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    if (id === 'data') {
      const body = file.subarray(at + 8, at + 8 + size);
      return new Int16Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.length));
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// A speech-like test signal: a few tones that come and go, with pauses, as unsigned 8-bit.
export function tones(length, rate, { seed = 1 } = {}) {
  const out = new Uint8Array(length);
  let s = seed;
  for (let i = 0; i < length; ++i) {
    const t = i / rate;
    const on = Math.floor(t * 4) % 3 !== 2;
    s = (s * 1103515245 + 12345) >>> 0;
    const v = on ? 0.5 * Math.sin(2 * Math.PI * 440 * t) + 0.3 * Math.sin(2 * Math.PI * 1250 * t) + ((s >>> 16) / 65536 - 0.5) * 0.05 : 0;
    out[i] = on ? Math.max(0, Math.min(255, Math.round(128 + 127 * v))) : 128;
  }
  return out;
}
