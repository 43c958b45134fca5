// Long recordings and long sessions on the page: what a header's length settles is refused before
// the recording is read, each try shows on the bar, Cancel ends the work, the tab's peak memory
// stays near brimlet-prepare's for the same input, and Play and Clear give their memory back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { env, giveFiles, launch, openPage, requireBrowser, run, serve, tempDir, tones, waitDone, wav } from './harness.mjs';

requireBrowser();

const server = await serve(env.page);
after(() => server.close());
const dir = tempDir();
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// A 16-bit stereo recording at `rate` of a tone that comes and goes, `seconds` long.
function longRecording(name, seconds, rate = 44100) {
  const frames = Math.round(rate * seconds);
  const data = Buffer.alloc(frames * 4);
  for (let n = 0; n < frames; ++n) {
    const v = Math.floor(n / 20000) % 3 ? Math.round(12000 * Math.sin(n * 0.05)) : 0;
    data.writeInt16LE(v, n * 4);
    data.writeInt16LE(-v, n * 4 + 2);
  }
  const file = path.join(dir, name);
  fs.writeFileSync(file, wav({ rate, channels: 2, bits: 16, data }));
  return file;
}

// A WAV header that says `bytes` of samples, the file as long as it says but sparse: what the
// page does with it must follow from the header alone.
function sparseRecording(name, { rate, channels, bits, bytes }) {
  const file = path.join(dir, name);
  const head = wav({ rate, channels, bits, data: [] });
  head.writeUInt32LE(36 + bytes, 4);
  head.writeUInt32LE(bytes, 40);
  fs.writeFileSync(file, head);
  fs.truncateSync(file, 44 + bytes);
  return file;
}

// Every renderer process of `browser`, by the process tree under it: pid and its memory now.
function renderers(browser) {
  const children = new Map();
  for (const p of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const parent = Number(fs.readFileSync(`/proc/${p}/stat`, 'latin1').split(') ')[1].split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(p));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  const walk = (p) => {
    try {
      if (fs.readFileSync(`/proc/${p}/cmdline`, 'latin1').includes('--type=renderer')) out.push(p);
    } catch { /* gone meanwhile */ }
    for (const c of children.get(p) || []) walk(c);
  };
  walk(browser.process().pid);
  return out;
}

const kib = (pid, field) => Number(fs.readFileSync(`/proc/${pid}/status`, 'latin1').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

// Garbage collected on the page and in its Worker, so that what stays is what is still held.
async function collect(page) {
  const session = await page.createCDPSession();
  await session.send('HeapProfiler.collectGarbage');
  for (const w of page.workers()) await w.client.send('HeapProfiler.collectGarbage').catch(() => {});
  await session.detach();
  await new Promise((r) => setTimeout(r, 300));
}

// The progress labels the page shows from now on.
const watchLabels = (page) => page.evaluate(() => {
  window.labels = [];
  new MutationObserver(() => window.labels.push(document.getElementById('progress-label').textContent))
    .observe(document.getElementById('progress-label'), { childList: true, characterData: true, subtree: true });
});

const errorsOf = (page) => page.evaluate(() => window.brimletPage.cards.map((c) =>
  Array.from(c.li.querySelectorAll('.error'), (e) => e.textContent).join(' ')));

describe('a recording whose length settles it is refused before it is read', async () => {
  const browser = await launch();
  after(() => browser.close());
  const { page, errors } = await openPage(browser, server.origin);
  const prepares = await page.evaluate(() => window.brimletPage.prepares);
  // Each: the file, the page's choices, and what the refusal must say.
  const cases = [
    { name: '200 MB of 16-bit stereo at 44,100 Hz for the uno',
      file: () => sparseRecording('long.wave', { rate: 44100, channels: 2, bits: 16, bytes: 200 * 1048576 }),
      budget: 'uno', says: /too long for the budget: 1188\.9 s of silence alone makes a stream of [\d,]+ bytes at 8,000 Hz, more than [\d,]+ bytes, the room on uno$/ },
    { name: '88 KB whose header says 1 Hz',
      file: () => sparseRecording('slow.wave', { rate: 1, channels: 1, bits: 8, bytes: 88000 }),
      budget: '', says: /too long: 88000\.0 s makes 970,200,000 samples at 11,025 Hz, the lowest rate tried, more than the 41,943,040 brimlet takes$/ },
  ];
  for (const c of cases) {
    test(c.name, { skip: !prepares && 'the page was built without brimlet-prepare\'s methods' }, async () => {
      await page.select('#method', '');
      await page.select('#rate', '0');
      await page.select('#budget', c.budget);
      await watchLabels(page);
      await giveFiles(page, [c.file()]);
      const said = (await errorsOf(page)).at(-1);
      assert.match(said, c.says);
      assert.ok(said.startsWith(`brimlet-prepare: ${path.basename(c.file())}: `), said);
      const labels = await page.evaluate(() => window.labels);
      assert.deepEqual(labels.filter((l) => /reading|decoding|preparing/.test(l)), [], 'the recording was read');
    });
  }
  test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
});

describe('a long recording shows each try, and Cancel ends it', async () => {
  const browser = await launch();
  after(() => browser.close());
  const { page, errors } = await openPage(browser, server.origin);
  const prepares = await page.evaluate(() => window.brimletPage.prepares);
  const skip = !prepares && 'the page was built without brimlet-prepare\'s methods';
  const file = longRecording('minute.wave', 60);

  // Each: the choices, and the steps the bar must show, in order.
  const steps = [
    { name: 'every try of a budget has its own step on the bar', method: 'compact', rate: '0',
      says: /try (\d) of 4 \(compact at ([\d,]+) Hz\)/, want: ['1 8,000', '2 11,025', '3 16,000', '4 22,050'] },
    { name: 'tries at one rate share a step, told together', method: '', rate: '16000',
      says: /tries (\d to \d) of 3 \((compact, dense, hifi) at 16,000 Hz\)/, want: ['1 to 3 compact, dense, hifi'] },
  ];
  for (const c of steps) {
    test(c.name, { skip }, async () => {
      await page.select('#method', c.method);
      await page.select('#rate', c.rate);
      await page.select('#budget', 'mega');
      await watchLabels(page);
      await giveFiles(page, [file]);
      assert.equal((await errorsOf(page)).at(-1), '');
      const labels = await page.evaluate(() => window.labels);
      const seen = labels.map((l) => l.match(c.says)).filter(Boolean);
      assert.deepEqual([...new Set(seen.map((m) => `${m[1]} ${m[2]}`))], c.want, labels.join('\n'));
    });
  }

  test('Cancel stops the work at once, says so, and the next file converts', { skip }, async () => {
    await page.select('#method', 'compact');
    await page.select('#rate', '0');
    await page.select('#budget', 'mega');
    await page.evaluate(() => document.getElementById('files').value = '');
    const input = await page.$('#files');
    await input.uploadFile(file, path.join(env.examples, 'speech.wav'));
    await page.waitForFunction(() => /decoding|preparing/.test(document.getElementById('progress-label').textContent));
    await page.click('#cancel');
    await waitDone(page, 2);
    const label = await page.$eval('#progress-label', (e) => e.textContent);
    assert.equal(label, 'Done: 0 converted, 1 failed, 1 not started (cancelled)');
    assert.equal((await errorsOf(page)).at(-1), 'minute.wave: cancelled.');
    await page.select('#budget', '');
    await giveFiles(page, [path.join(env.examples, 'speech.wav')]);
    assert.deepEqual((await errorsOf(page)).at(-1), '');
    assert.equal(await page.evaluate(() => window.brimletPage.cards.at(-1).name), 'SPEECH.BIT');
  });
  test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
});

describe('memory', () => {
  // The tab's peak for one recording, over what it held before, against brimlet-prepare's whole
  // peak for the same input and choices. Each in a browser of its own, so that nothing else
  // shares its renderer.
  const cases = [
    { name: 'the 200 MB of 16-bit stereo the page once took 5.4 GB for, silent, resampled by the browser',
      file: () => sparseRecording('silent200.wave', { rate: 44100, channels: 2, bits: 16, bytes: 200 * 1048576 }),
      method: 'compact', rate: 8000 },
    { name: '150 MB of 16-bit stereo, silent, at its own rate, read by the Worker',
      file: () => sparseRecording('silent150.wave', { rate: 44100, channels: 2, bits: 16, bytes: 150 * 1048576 }),
      method: 'hifi', rate: 44100 },
    { name: 'four minutes of 16-bit stereo, resampled by the browser', seconds: 240, method: 'compact', rate: 8000 },
    { name: 'two minutes of 16-bit stereo at its own rate, read by the Worker', seconds: 120, method: 'hifi', rate: 44100 },
  ];
  for (const c of cases) {
    test(`peak within twice brimlet-prepare's: ${c.name}`, { skip: !env.prepare && 'PREPARE: brimlet-prepare was not built' }, async () => {
      const file = c.file ? c.file() : longRecording(`memory${c.seconds}.wave`, c.seconds);
      const r = run('/usr/bin/time', ['-f', '%M', env.prepare, '-m', c.method, '-r', String(c.rate), '-o', 'out.wav', '-f', file], dir);
      assert.equal(r.status, 0, r.stderr);
      const prepareKib = Number(r.stderr.trim().split('\n').at(-1));
      const browser = await launch();
      try {
        const { page, errors } = await openPage(browser, server.origin);
        await page.select('#method', c.method);
        await page.select('#rate', String(c.rate));
        await collect(page);
        const pids = renderers(browser);
        const idle = new Map(pids.map((p) => [p, kib(p, 'VmRSS')]));
        // From here each renderer's peak is counted afresh.
        for (const p of pids) fs.writeFileSync(`/proc/${p}/clear_refs`, '5');
        await giveFiles(page, [file]);
        assert.deepEqual(await errorsOf(page), ['']);
        const grown = Math.max(...pids.map((p) => kib(p, 'VmHWM') - idle.get(p)));
        console.log(`# ${c.name}: the tab's peak grew by ${(grown / 1024).toFixed(1)} MiB; ` +
                    `brimlet-prepare's peak is ${(prepareKib / 1024).toFixed(1)} MiB`);
        assert.ok(grown <= 2 * prepareKib, `the tab grew by ${grown} KiB, brimlet-prepare peaks at ${prepareKib} KiB`);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }

  test('a second round of Play and Clear grows the tab by under 5 % of what a round holds', async () => {
    // Twenty million samples of noise, so that the stream is nearly as large as the recording.
    const file = path.join(dir, 'play.wav');
    const n = 20 * 1048576;
    const data = Buffer.alloc(n);
    let seed = 7;
    for (let i = 0; i < n; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      data[i] = seed >>> 24;
    }
    fs.writeFileSync(file, wav({ rate: 11025, data }));
    const browser = await launch();
    try {
      const { page, errors } = await openPage(browser, server.origin);
      const rss = () => Math.max(...renderers(browser).map((p) => kib(p, 'VmRSS')));
      const play = () => page.evaluate(() => window.brimletPage.cards[0].play.click());
      let heldStream = 0;
      const round = async () => {
        await giveFiles(page, [file]);
        await play();
        await page.waitForFunction(() => window.brimletPage.cards[0].play.textContent === 'Stop', { timeout: 60000 });
        await new Promise((r) => setTimeout(r, 500));
        await play();
        heldStream = await page.evaluate(() => window.brimletPage.cards[0].stream.length);
        await page.click('#clear');
        assert.equal(await page.evaluate(() => window.brimletPage.cards.length), 0);
        await collect(page);
        return rss();
      };
      await collect(page);
      const start = rss();
      const first = await round();
      const second = await round();
      const third = await round();
      // What one round holds while it works: the recording, its stream and the samples played.
      const held = Math.round((fs.statSync(file).size + heldStream + 2 * n) / 1024);
      console.log(`# Play and Clear: ${start} KiB, then ${first}, ${second}, ${third} after each round; a round holds ${held} KiB`);
      assert.ok(second - first < 0.05 * held, `a round holds ${held} KiB; the second grew the tab by ${second - first}`);
      assert.ok(third - first < 0.05 * held, `a round holds ${held} KiB; the third grew the tab by ${third - first} over the first`);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });
});
