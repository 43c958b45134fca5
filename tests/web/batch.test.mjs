// How the page takes files and tells what became of them: a folder dropped, the batch's summary
// with its failures linked, more files while a batch works, the zip made in the Worker, and the
// small things a card says (an empty recording, a hostile rate, a name the browser may change).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import {
  downloaded, env, giveFiles, nodeModule, openPage, requireBrowser, servedAndLaunched, tempDir, tones, waitDone, wav,
} from './harness.mjs';

requireBrowser();

const { server, browser } = await servedAndLaunched();
after(async () => {
  await browser.close();
  await server.close();
});
const dir = tempDir();
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const file = (name, body) => {
  const p = path.join(dir, name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, body);
  return p;
};
const cardTexts = (page, selector) => page.evaluate((s) => window.brimletPage.cards.map((c) =>
  Array.from(c.li.querySelectorAll(s), (e) => e.textContent)), selector);

describe('a dropped folder', () => {
  test('its files are taken, in name order, as brimlet takes a folder', async () => {
    const { page, errors } = await openPage(browser, server.origin);
    const folder = path.join(dir, 'recordings');
    file('recordings/b.wav', wav({ rate: 8000, data: tones(4000, 8000, { seed: 2 }) }));
    file('recordings/a.wav', wav({ rate: 8000, data: tones(4000, 8000, { seed: 3 }) }));
    file('recordings/inner/c.wav', wav({ rate: 8000, data: tones(4000, 8000, { seed: 4 }) }));
    // A drop from the desktop, through the browser's own drag machinery, as a folder arrives.
    const zone = await page.$('#drop');
    const box = await zone.boundingBox();
    const session = await page.createCDPSession();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [folder], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await session.send('Input.dispatchDragEvent', { type, ...at, data });
    await waitDone(page, 3);
    const names = await page.evaluate(() => window.brimletPage.cards.map((c) => `${c.file.name} ${c.name}`));
    assert.deepEqual(names, ['a.wav A.BIT', 'b.wav B.BIT', 'c.wav C.BIT']);
    assert.deepEqual((await cardTexts(page, '.error')).flat(), []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the batch', () => {
  test('its summary counts what converted and what failed, each failure a link to its card', async () => {
    const { page, errors } = await openPage(browser, server.origin);
    const good = file('good.wav', wav({ rate: 8000, data: tones(4000, 8000) }));
    const short = file('short.wav', Buffer.alloc(20));
    const tiny = file('tiny.wav', Buffer.alloc(30));
    await giveFiles(page, [short, good, tiny]);
    assert.equal(await page.$eval('#progress-label', (e) => e.textContent), 'Done: 1 converted, 2 failed');
    const summary = await page.$eval('#summary', (e) => ({
      text: e.textContent,
      links: Array.from(e.querySelectorAll('a'), (a) => [a.textContent, a.getAttribute('href')]),
    }));
    assert.equal(summary.text, '1 converted, 2 failed: short.wav, tiny.wav.');
    const ids = await page.evaluate(() => window.brimletPage.cards.map((c) => c.li.id));
    assert.deepEqual(summary.links, [['short.wav', `#${ids[0]}`], ['tiny.wav', `#${ids[2]}`]]);
    // Following a link takes the focus to the card.
    await page.click('#summary a');
    assert.equal(await page.evaluate(() => document.activeElement.id), ids[0]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('when every file fails, the last word is not "Done: 2 files"', async () => {
    const { page } = await openPage(browser, server.origin);
    await giveFiles(page, [file('x.wav', Buffer.alloc(3)), file('y.wav', Buffer.alloc(4))]);
    assert.equal(await page.$eval('#progress-label', (e) => e.textContent), 'Done: 0 converted, 2 failed');
    await page.close();
  });

  test('files given while a batch works join it: the bar never goes back, and the summary counts all', async () => {
    const { page, errors } = await openPage(browser, server.origin);
    const big = file('big.wav', wav({ rate: 11025, data: tones(8 * 1048576, 11025, { seed: 9 }) }));
    const small = file('small.wav', wav({ rate: 8000, data: tones(4000, 8000) }));
    await page.evaluate(() => {
      window.values = [];
      const bar = document.getElementById('progress');
      new MutationObserver(() => window.values.push(bar.value))
        .observe(document.getElementById('progress-label'), { childList: true, characterData: true, subtree: true });
    });
    const input = await page.$('#files');
    await input.uploadFile(big);
    await page.waitForFunction(() => /reading|converting/.test(document.getElementById('progress-label').textContent));
    await input.uploadFile(small);
    await waitDone(page, 2);
    const values = await page.evaluate(() => window.values);
    assert.ok(values.every((v, k) => k === 0 || v >= values[k - 1] - 1e-9), `the bar went back: ${values}`);
    assert.equal(await page.$eval('#progress-label', (e) => e.textContent), 'Done: 2 converted, 0 failed');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('Clear during a batch ends it: no card of it comes after, and the bar is gone', async () => {
    const { page, errors } = await openPage(browser, server.origin);
    const big = file('big2.wav', wav({ rate: 11025, data: tones(8 * 1048576, 11025, { seed: 10 }) }));
    const input = await page.$('#files');
    await input.uploadFile(big, path.join(env.examples, 'speech.wav'));
    await page.waitForFunction(() => window.brimletPage.cards.length === 1);
    await page.click('#clear');
    await page.waitForFunction(() => !window.brimletPage.busy);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await page.evaluate(() => window.brimletPage.cards.length), 0);
    assert.equal(await page.$eval('#progress-box', (e) => e.hidden), true);
    // And the page works on.
    await giveFiles(page, [path.join(env.examples, 'speech.wav')]);
    assert.equal(await page.$eval('#progress-label', (e) => e.textContent), 'Done: 1 converted, 0 failed');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the zip', () => {
  test('is made in the Worker, with its progress on a bar of its own, and holds every stream', async () => {
    const { page, errors, downloads } = await openPage(browser, server.origin);
    const names = ['speech.wav', 'stereo.wav', 'Voice22k.WAV'];
    await giveFiles(page, names.map((n) => path.join(env.examples, n)));
    await page.evaluate(() => {
      window.zipValues = [];
      const bar = document.getElementById('zip-progress');
      new MutationObserver(() => window.zipValues.push([bar.hidden, bar.value]))
        .observe(bar, { attributes: true });
      // The page's main thread never builds it: fflate is the Worker's alone.
      window.mainHasZip = typeof window.fflate !== 'undefined';
    });
    await page.click('#zip');
    const zip = await downloaded(downloads, 'brimlet-streams.zip');
    assert.equal(await page.evaluate(() => window.mainHasZip), false);
    const { unzipSync } = nodeModule('fflate');
    const entries = unzipSync(new Uint8Array(zip));
    for (const name of ['SPEECH.BIT', 'STEREO.BIT', 'VOICE22K.BIT'])
      assert.ok(Buffer.from(entries[name]).equals(fs.readFileSync(path.join(env.examples, 'expected', name))), name);
    const seen = await page.evaluate(() => window.zipValues);
    assert.ok(seen.some(([hidden]) => hidden === false), 'the zip\'s bar never showed');
    assert.equal(await page.$eval('#zip-progress', (e) => e.hidden), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('what a card says', () => {
  // Each: a file, and what its card must (and must not) say.
  const cases = [
    { name: 'a 44-byte file: no samples, no picture, nothing to play',
      file: () => file('empty.wav', wav({ rate: 8000, data: [] })),
      notes: ['No samples after the 44-byte header: nothing to draw or play.'], canvas: 0, play: false },
    { name: 'a header whose rate overflows: no figure past what an int holds, the rate asked for',
      file: () => {
        const body = wav({ rate: 8000, channels: 1, bits: 16, data: Buffer.alloc(2000) });
        body.writeUInt32LE(0x7FFFFFFF, 24);
        return file('hostile.wav', body);
      },
      summary: /^The header's rate, 2,147,483,647 Hz, makes a byte rate no player plays\. Give the rate it was made at\.$/,
      canvas: 1, play: true },
    { name: 'a name Chromium may save otherwise: said beside the button',
      file: () => file('take.two.wav', wav({ rate: 8000, data: tones(4000, 8000) })),
      notes: [/^Chromium may save TAKE\.TWO\.BIT under another name/], canvas: 1, play: true },
    { name: 'a plain name: no such note',
      file: () => file('plain.wav', wav({ rate: 8000, data: tones(4000, 8000) })),
      notes: [], canvas: 1, play: true },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, errors } = await openPage(browser, server.origin);
      await giveFiles(page, [c.file()]);
      const card = await page.evaluate(() => {
        const li = window.brimletPage.cards[0].li;
        const play = Array.from(li.querySelectorAll('button')).find((b) => b.textContent === 'Play');
        return {
          notes: Array.from(li.querySelectorAll('.note'), (e) => e.textContent).filter((t) => !t.startsWith('Plays at')),
          summary: li.querySelector('.summary').textContent,
          canvas: li.querySelectorAll('canvas').length,
          play: Boolean(play && !play.disabled),
          text: li.textContent,
        };
      });
      if (c.notes) {
        const wanted = c.notes.filter((n) => typeof n === 'string');
        for (const n of wanted) assert.ok(card.notes.includes(n), `${JSON.stringify(card.notes)} lacks ${n}`);
        for (const n of c.notes.filter((x) => x instanceof RegExp)) assert.ok(card.notes.some((t) => n.test(t)), `${JSON.stringify(card.notes)} lacks ${n}`);
        if (!c.notes.length) assert.ok(!card.notes.some((t) => t.startsWith('Chromium')), card.notes.join('\n'));
      }
      if (c.summary) assert.match(card.summary, c.summary);
      assert.equal(card.canvas, c.canvas);
      assert.equal(card.play, c.play);
      // No figure of a wrapped-round rate anywhere on the card.
      assert.doesNotMatch(card.text, /-\d+ Hz|18,446,744/);
      assert.doesNotMatch(card.text, /0 s to 0\.13 ms/);
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
