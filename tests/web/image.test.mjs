// "Make it play on…": for each board of the table, the page's .uf2 or .hex for a stream is the
// file brimlet-image writes for the same stream and rate, byte for byte, with the same two lines
// of what to do with it; a stream too large for a board is refused there with the writer's words.
// Its sketch files for the BrimletPlayer library are brimlet-image --sketch's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { downloaded, env, giveFiles, openPage, requireBrowser, run, servedAndLaunched, tempDir, tones, wav } from './harness.mjs';

requireBrowser();
const imageBinary = process.env.BRIMLET_IMAGE_BINARY || '';
const BOARDS = [['uno', 'hex'], ['mega', 'hex'], ['attiny85', 'hex'], ['pico', 'uf2']];
if (!imageBinary || !BOARDS.every(([b, k]) => fs.existsSync(path.join(env.page, 'images', `${b}.${k}`)))) {
  console.log('IMAGES: the prebuilt players are not part of this page: their cross toolchains were not found when ' +
              "this build was configured (Debian's gcc-avr, avr-libc, gcc-arm-none-eabi, libnewlib-arm-none-eabi: " +
              'tools/prerequisites install web, then configure again)');
  process.exit(77);
}

const { server, browser } = await servedAndLaunched();
after(async () => {
  await browser.close();
  await server.close();
});

// Chooses the board on card `index` and presses "Make the file"; the file's name comes back.
async function makeFor(page, index, board) {
  return page.evaluate(async (i, b) => {
    const card = window.brimletPage.cards[i];
    for (let t = 0; t < 100 && !card.li.querySelector('.play-on'); t++) await new Promise((r) => setTimeout(r, 50));
    const box = card.li.querySelector('.play-on');
    box.querySelector('select').value = b;
    card.boardImage = null;
    Array.from(box.querySelectorAll('button')).find((e) => e.textContent === 'Make the file').click();
    for (let t = 0; t < 200 && !card.boardImage && !box.querySelector('.error'); t++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const error = box.querySelector('.error');
    return {
      name: card.boardImage ? card.boardImage.name : null,
      how: box.querySelector('.play-on-how').textContent,
      error: error ? error.textContent : '',
    };
  }, index, board);
}

describe('a stream made on the page', () => {
  let page, downloads, errors, dir;
  const rate = 16000;
  before(async () => {
    dir = tempDir();
    // A recording of its own, so that the stream is one no other test writes an image of.
    fs.writeFileSync(path.join(dir, 'chirp.wav'), wav({ rate, data: tones(3000, rate, { seed: 25 }) }));
    ({ page, downloads, errors } = await openPage(browser, server.origin));
    await giveFiles(page, [path.join(dir, 'chirp.wav')]);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('for every board, the file is brimlet-image\'s byte for byte, with its two lines', async () => {
    const stream = Buffer.from(await page.evaluate(() => Array.from(window.brimletPage.cards[0].stream)));
    fs.writeFileSync(path.join(dir, 'CHIRP.BIT'), stream);
    for (const [board, kind] of BOARDS) {
      const made = await makeFor(page, 0, board);
      assert.equal(made.error, '', `${board}: ${made.error}`);
      assert.equal(made.name, `CHIRP.${kind}`);
      const got = await downloaded(downloads, made.name);
      fs.renameSync(path.join(downloads, made.name), path.join(downloads, `${board}-${made.name}`));
      // The command, the rate taken from the recording beside the stream as the page took it.
      const out = `${board}.${kind}`;
      const written = run(imageBinary, ['--data', path.dirname(env.page), '--board', board, '-o', out, 'CHIRP.BIT'], dir);
      assert.equal(written.status, 0, written.stderr);
      assert.ok(got.equals(fs.readFileSync(path.join(dir, out))), `${board}: the page's file differs from the command's`);
      // The same two lines, for the file of that name.
      const lines = written.stderr.split('\n').slice(1).join('\n').replaceAll(out, made.name);
      assert.equal(made.how, lines);
      assert.match(made.how, kind === 'uf2' ? /RPI-RP2/ : /^avrdude .* -U flash:w:CHIRP\.hex:i$/m);
    }
    assert.deepEqual(errors, []);
  });

  test('its sketch files are brimlet-image --sketch\'s byte for byte', async () => {
    const names = await page.evaluate(async () => {
      const card = window.brimletPage.cards[0];
      const box = card.li.querySelector('.play-on');
      card.sketchFiles = null;
      Array.from(box.querySelectorAll('button')).find((e) => e.textContent === 'Sketch files (.h, .S)').click();
      for (let t = 0; t < 200 && !card.sketchFiles && !box.querySelector('.error'); t++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return card.sketchFiles ? Object.keys(card.sketchFiles).sort() : null;
    });
    assert.deepEqual(names, ['chirp.S', 'chirp.h']);
    const sketch = path.join(dir, 'sketch');
    fs.mkdirSync(sketch);
    const written = run(imageBinary, ['--sketch', '-o', sketch, 'CHIRP.BIT'], dir);
    assert.equal(written.status, 0, written.stderr);
    for (const name of names) {
      const got = await downloaded(downloads, name);
      assert.ok(got.equals(fs.readFileSync(path.join(sketch, name))), `${name}: the page's file differs from the command's`);
    }
    assert.deepEqual(errors, []);
  });

  test('the Pico\'s file boots in rp2040js as the boot ROM boots it and spells the stream on its beat', async (t) => {
    const rp2040js = process.env.BRIMLET_RP2040JS || '';
    if (!rp2040js || !fs.existsSync(path.join(rp2040js, 'package.json'))) {
      t.skip('RP2040JS: rp2040js is not installed in this build (the players\' set-up test installs it)');
      return;
    }
    const stream = fs.readFileSync(path.join(dir, 'CHIRP.BIT'));
    // The stream's runs, merged by level, and the cycles of a sample on the PWM at 125 MHz.
    const runs = [];
    for (let i = 0; i + 1 < stream.length && stream[i] !== 0xff; i += 2) {
      const level = stream[i] ? 1 : 0;
      if (runs.length && runs[runs.length - 1].level === level) runs[runs.length - 1].samples += stream[i + 1];
      else runs.push({ level, samples: stream[i + 1] });
    }
    const period = Math.floor((2 * 125e6 + rate) / (2 * rate));
    const total = runs.reduce((n, r) => n + r.samples, 0);
    const traced = run(process.execPath, [process.env.BRIMLET_RP2040_TRACE, rp2040js,
                                          path.join(downloads, 'pico-CHIRP.uf2'), '15', String((total + 2) * period + 2e6)],
                       dir);
    assert.equal(traced.status, 0, traced.stderr);
    const lines = traced.stdout.trim().split('\n');
    assert.match(lines[lines.length - 1], /^stop \d+ done 0 1$/);
    const edges = lines.filter((l) => l.startsWith('pin ')).map((l) => l.split(' ').map(Number));
    // A change for every run that differs from the level before it (the pin starts low), and a
    // last one back to low where the stream ends high.
    const changes = runs.filter((r, k) => r.level !== (k ? runs[k - 1].level : 0)).length;
    assert.equal(edges.length, changes + (runs[runs.length - 1].level ? 1 : 0));
    let k = runs[0].level ? 0 : 1;
    for (let e = 1; e < edges.length; ++e, ++k) {
      // Between two changes, the run that began at the first: its samples of `period` cycles.
      const gap = edges[e][1] - edges[e - 1][1];
      assert.ok(Math.abs(gap - runs[k].samples * period) <= 16, `change ${e}: ${gap} cycles, not ${runs[k].samples * period}`);
    }
  });
});

describe('a stream larger than a board', () => {
  test('is refused for that board with both sizes, and no file', async () => {
    const dir = tempDir();
    const rate = 8000;
    fs.writeFileSync(path.join(dir, 'long.wav'), wav({ rate, data: tones(20000, rate, { seed: 3 }) }));
    const { page, downloads } = await openPage(browser, server.origin);
    await giveFiles(page, [path.join(dir, 'long.wav')]);
    const bytes = await page.evaluate(() => window.brimletPage.cards[0].stream.length);
    if (bytes <= 7838) {
      fs.rmSync(dir, { recursive: true, force: true });
      assert.fail(`the test's recording made only ${bytes} bytes of stream, which fits the ATtiny85`);
    }
    const made = await makeFor(page, 0, 'attiny85');
    assert.equal(made.name, null);
    assert.match(made.error, new RegExp(`^LONG\\.BIT: the stream is ${bytes} bytes, too large for the attiny85: ` +
                                        'it has room for a stream of 7838 bytes'));
    assert.deepEqual(fs.readdirSync(downloads), []);
    fs.rmSync(dir, { recursive: true, force: true });
  });
});
