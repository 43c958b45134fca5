// Recordings brimlet was not made for, through brimlet-prepare's methods on the page, against
// brimlet-prepare itself with the same choices: byte for byte where the page reads the recording
// as brimlet-prepare does (a WAV file at the chosen rate), the same method and rate where a
// resampler of each side's own is involved.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import {
  bytesFrom, downloaded, env, giveFiles, openPage, prepareCard, requireBrowser, run, servedAndLaunched, tempDir, wav,
} from './harness.mjs';

requireBrowser();
if (!env.prepare) {
  console.log('PREPARE: brimlet-prepare was not built: libsndfile or libsoxr was not found when this build was ' +
              "configured (Debian's libsndfile1-dev, libsoxr-dev and pkg-config: tools/prerequisites install prepare, " +
              'then configure again)');
  process.exit(77);
}

const { server, browser } = await servedAndLaunched();
after(async () => {
  await browser.close();
  await server.close();
});

// Speech-like sound: two tones that glide and come and go, a little noise, as interleaved
// signed samples of `bits` bits in `channels` channels.
function recording({ rate, seconds, channels = 2, bits = 16, seed = 1, noise = 0.02 }) {
  const frames = Math.round(rate * seconds);
  const bytes = bits / 8;
  const data = Buffer.alloc(frames * channels * bytes);
  let s = seed;
  for (let n = 0; n < frames; ++n) {
    const t = n / rate;
    const on = Math.floor(t * 3) % 4 !== 3;
    for (let c = 0; c < channels; ++c) {
      s = (s * 1103515245 + 12345) >>> 0;
      const v = (on ? 0.4 * Math.sin(2 * Math.PI * (300 + 200 * t) * t + c) + 0.2 * Math.sin(2 * Math.PI * 1400 * t) : 0) +
                noise * ((s >>> 16) / 65536 - 0.5);
      const max = 2 ** (bits - 1) - 1;
      const x = Math.max(-max - 1, Math.min(max, Math.round(v * max)));
      data.writeIntLE(x, (n * channels + c) * bytes, bytes);
    }
  }
  return wav({ rate, channels, bits, data });
}

// brimlet-prepare's options for the page's choices.
function options({ method, rate, board }) {
  return [...(method ? ['-m', method] : []), ...(rate ? ['-r', String(rate)] : []), ...(board ? ['--board', board] : [])];
}

// The page's name for what it prepares of `input`: never the input's own.
const preparedName = (input) => `${path.parse(input).name}-prepared.wav`;

// What brimlet-prepare and then brimlet make of `file` in a folder of their own, under the name
// the page gives it.
function prepared(file, choices) {
  const dir = tempDir();
  fs.copyFileSync(file, path.join(dir, path.basename(file)));
  const r = run(env.prepare, [...options(choices), '-o', preparedName(file), path.basename(file)], dir);
  const out = { status: r.status, line: r.stderr.trimEnd() };
  const made = fs.readdirSync(dir).filter((n) => n !== path.basename(file) && n.endsWith('.wav'));
  if (r.status === 0) {
    assert.equal(made.length, 1, `brimlet-prepare made ${made}`);
    out.name = made[0];
    out.wav = fs.readFileSync(path.join(dir, made[0]));
    fs.rmSync(path.join(dir, path.basename(file)));
    const converted = run(env.brimlet, [], dir);
    assert.equal(converted.status, 0, converted.stderr);
    const streams = fs.readdirSync(dir).filter((n) => n.endsWith('.BIT'));
    out.streamName = streams[0];
    out.stream = fs.readFileSync(path.join(dir, streams[0]));
    if (env.preview) out.previewLines = run(env.preview, ['-o', 'p.wav', streams[0]], dir).stderr.trimEnd().split('\n');
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

// Chooses on the page as a person would, then gives it the file; a .wav, which the page converts
// byte for byte, is then prepared by its card's "Prepare this one".
async function preparedOnPage(page, file, { method = '', rate = 0, board = '' }) {
  await page.select('#method', method);
  await page.select('#rate', String(rate));
  await page.select('#budget', board);
  await giveFiles(page, [file]);
  let k = await page.evaluate(() => window.brimletPage.cards.length - 1);
  if (/\.wav$/i.test(file)) k = await prepareCard(page, k);
  const text = (selector) => page.evaluate((i, s) =>
    Array.from(window.brimletPage.cards[i].li.querySelectorAll(s), (e) => e.textContent), k, selector);
  return {
    k,
    errors: await text('.error'),
    line: (await text('.prepared'))[0],
    summary: (await text('.summary:not(.prepared)'))[0],
    warnings: await text('.warning'),
    downloads: await page.evaluate((i) => window.brimletPage.cards[i].downloads.map((d) => d.name), k),
  };
}

const dir = tempDir();
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const file = (name, body) => {
  const p = path.join(dir, name);
  fs.writeFileSync(p, body);
  return p;
};

const { page, errors, downloads } = await openPage(browser, server.origin);

describe('at the chosen rate, the same bytes as brimlet-prepare', () => {
  // Each: a recording already at the rate the choices give, and the choices.
  const cases = [
    { name: 'stereo16.wave', body: (own) => recording({ rate: own.compact, seconds: 2.5 }), choices: { method: 'compact' } },
    { name: 'Music16.WAV', body: (own) => recording({ rate: own.hifi, seconds: 1.5, seed: 7, noise: 0.1 }),
      choices: { method: 'hifi' } },
    { name: 'mono24.bin', body: () => recording({ rate: 16000, seconds: 2, channels: 1, bits: 24, seed: 3 }),
      choices: { method: 'compact', rate: 16000 } },
    { name: 'quiet8.wave', body: () => recording({ rate: 8000, seconds: 2, channels: 1, bits: 8, seed: 5 }),
      choices: { method: 'compact', rate: 8000 } },
  ];
  for (const c of cases) {
    test(`${c.name}: ${JSON.stringify(c.choices)}`, async () => {
      // Each method's own rate, as the page offers it.
      const own = Object.fromEntries(await page.evaluate(() =>
        window.brimletPage.methods.map((m) => [m.name, m.defaultRate])));
      let body = c.body(own);
      // 8-bit WAV samples are unsigned.
      if (c.name === 'quiet8.wave') for (let i = 44; i < body.length; ++i) body[i] = (body[i] + 128) & 0xFF;
      const input = file(c.name, body);
      const want = prepared(input, c.choices);
      assert.equal(want.status, 0, want.line);
      const got = await preparedOnPage(page, input, c.choices);
      assert.deepEqual(got.errors, []);
      assert.equal(got.line, want.line);
      assert.deepEqual(got.downloads.sort(), [want.name, want.streamName].sort());
      const card = got.k;
      const wavBytes = await bytesFrom(page, (i, n) => window.brimletPage.cards[i].downloads.find((d) => d.name === n).bytes, card, want.name);
      assert.ok(wavBytes.equals(want.wav), `${want.name} differs from brimlet-prepare's`);
      const stream = await bytesFrom(page, (i) => window.brimletPage.cards[i].stream, card);
      assert.ok(stream.equals(want.stream), `${want.streamName} differs from brimlet's`);
      if (want.previewLines) assert.deepEqual([...got.warnings, got.summary], want.previewLines);
    });
  }

  test('the prepared recording and its stream download under brimlet-prepare\'s and brimlet\'s names', async () => {
    const k = await page.evaluate(() => window.brimletPage.cards.findIndex((c) => c.file.name === 'stereo16.wave'));
    for (const name of ['stereo16-prepared.wav', 'STEREO16-PREPARED.BIT']) {
      await page.evaluate((i, n) => Array.from(window.brimletPage.cards[i].li.querySelectorAll('button'))
        .find((b) => b.textContent === `Download ${n}`).click(), k, name);
      const bytes = await downloaded(downloads, name);
      const held = await bytesFrom(page, (i, n) => window.brimletPage.cards[i].downloads.find((d) => d.name === n).bytes, k, name);
      assert.ok(bytes.equals(held), name);
    }
  });
});

describe('with resampling, the same choice as brimlet-prepare', () => {
  const cases = [
    { name: 'talk.wave', body: () => recording({ rate: 44100, seconds: 2, seed: 11 }), choices: { board: 'uno' } },
    { name: 'tune.wave', body: () => recording({ rate: 48000, seconds: 1.5, seed: 13, noise: 0.2 }),
      choices: { method: 'hifi', board: 'mega' } },
    { name: 'flat.wave', body: () => recording({ rate: 22050, seconds: 2, seed: 17 }), choices: { method: 'compact', rate: 8000 } },
    // Compressed, so the browser decodes them (sox makes them from a WAV file).
    { name: 'voice.flac', body: () => recording({ rate: 22050, seconds: 2, seed: 23 }), choices: { method: 'compact' } },
    { name: 'song.ogg', body: () => recording({ rate: 44100, seconds: 2, seed: 29, noise: 0.1 }),
      choices: { method: 'hifi', rate: 32000 } },
  ];
  const sox = run('sh', ['-c', 'command -v sox'], dir).status === 0;
  for (const c of cases) {
    const compressed = !c.name.endsWith('.wave');
    test(`${c.name}: ${JSON.stringify(c.choices)}`, { skip: compressed && !sox && 'sox is missing' }, async () => {
      const input = file(c.name, c.body());
      if (compressed) {
        const source = `${input}.wav`;
        fs.renameSync(input, source);
        const made = run('sox', [source, input], dir);
        assert.equal(made.status, 0, made.stderr);
        fs.rmSync(source);
      }
      const want = prepared(input, c.choices);
      assert.equal(want.status, 0, want.line);
      const got = await preparedOnPage(page, input, c.choices);
      assert.deepEqual(got.errors, []);
      // The method and rate, the first two items of the line.
      const chosen = (line) => line.split(', ').slice(0, 2).join(', ');
      if (!c.choices.board || chosen(got.line) === chosen(want.line)) {
        assert.equal(chosen(got.line), chosen(want.line));
      } else {
        // Choosing among tries, the page and the program keep the first within 0.02 of the best,
        // each by its own resampler's scores, which lie a few thousandths apart: by the program's
        // own measure, the page's pick must play as well as its own, to within that and no more.
        const [method, hertz] = chosen(got.line).split(': ')[1].split(', ');
        const rate = Number(hertz.replace(/[^0-9]/g, ''));
        const same = prepared(input, { method, rate });
        assert.equal(same.status, 0, same.line);
        const stoi = (line) => Number(line.match(/STOI ([0-9.]+)/)[1]);
        assert.ok(Math.abs(stoi(same.line) - stoi(want.line)) <= 0.02 + 0.01,
          `the page kept ${chosen(got.line)} (${stoi(same.line)} by brimlet-prepare), the program ${chosen(want.line)} (${stoi(want.line)})`);
      }
      const fits = /the best of (\d+) of (\d+) tried/;
      if (c.choices.board) assert.equal(got.line.match(fits)?.[2], want.line.match(fits)?.[2], 'tries');
      // Whatever the page prepared, its stream is what brimlet makes of it.
      const k = got.k;
      const wavBytes = await bytesFrom(page, (i) => window.brimletPage.cards[i].downloads.find((d) => d.name.endsWith('.wav')).bytes, k);
      const check = tempDir();
      fs.writeFileSync(path.join(check, want.name), wavBytes);
      assert.equal(run(env.brimlet, [], check).status, 0);
      const stream = await bytesFrom(page, (i) => window.brimletPage.cards[i].stream, k);
      assert.ok(stream.equals(fs.readFileSync(path.join(check, want.streamName))));
      fs.rmSync(check, { recursive: true, force: true });
      // How far the browser's resampling takes the prepared samples from libsoxr's, as the
      // README gives it: the length within a sample, the bytes only printed.
      if (chosen(got.line) === chosen(want.line)) {
        const ours = wavBytes.subarray(44), theirs = want.wav.subarray(44);
        const high = (v) => (v & 0x7F) !== 0;
        let bytes = Math.abs(ours.length - theirs.length), levels = bytes;
        for (let i = 0; i < Math.min(ours.length, theirs.length); ++i) {
          if (ours[i] !== theirs[i]) ++bytes;
          if (high(ours[i]) !== high(theirs[i])) ++levels;
        }
        const percent = (n) => `${(100 * n / theirs.length).toFixed(1)} %`;
        console.log(`# ${c.name}: ${chosen(want.line)}: ${ours.length} samples against brimlet-prepare's ${theirs.length}; ` +
                    `${percent(bytes)} of the bytes differ, ${percent(levels)} of the pin's levels; ` +
                    `fidelity ${got.line.match(/fidelity ([\d.]+)/)?.[1]} against ${want.line.match(/fidelity ([\d.]+)/)?.[1]}`);
        assert.ok(Math.abs(ours.length - theirs.length) <= 1, `${ours.length} samples against ${theirs.length}`);
      }
    });
  }
});

describe('what brimlet-prepare refuses, the page refuses with its message', () => {
  test('no stream fits the board: the smallest said, as brimlet-prepare says it', async () => {
    const input = file('noise.wave', recording({ rate: 8000, seconds: 10, channels: 1, noise: 1.5, seed: 19 }));
    const want = prepared(input, { method: 'compact', board: 'uno' });
    assert.notEqual(want.status, 0);
    const got = await preparedOnPage(page, input, { method: 'compact', board: 'uno' });
    assert.deepEqual(got.errors, [want.line]);
    assert.deepEqual(got.downloads, []);
  });

  test('an empty recording', async () => {
    const input = file('nothing.flac', Buffer.alloc(0));
    const want = prepared(input, {});
    const got = await preparedOnPage(page, input, {});
    assert.deepEqual(got.errors, [want.line]);
  });
});

describe('"Prepare this one" on every card', () => {
  test('the hint says a .wav is converted byte for byte, and where preparing is', async () => {
    const hint = await page.$eval('#drop', (e) => e.textContent.replace(/\s+/g, ' '));
    assert.match(hint, /byte for byte/);
    assert.match(hint, /Prepare this one/);
    assert.doesNotMatch(hint, /16-bit, stereo, MP3, FLAC, Ogg\) are prepared first/);
  });

  // Each: a recording of the kind the page converts byte for byte, and brimlet-prepare's choices.
  const cases = [
    { name: 'speech8.wav', what: 'the 8-bit mono recording brimlet is made for',
      body: () => wav({ rate: 8000, data: Buffer.from(recording({ rate: 8000, seconds: 2, channels: 1, bits: 8, seed: 31 }).subarray(44)).map((b) => (b + 128) & 0xFF) }),
      choices: { method: 'compact', rate: 8000 } },
    { name: 'talk16.wav', what: 'a 16-bit stereo .wav, a noise stream byte for byte',
      body: () => recording({ rate: 11025, seconds: 2, seed: 37 }), choices: { method: 'compact', rate: 11025 } },
  ];
  for (const c of cases) {
    test(`${c.what}: the same bytes as brimlet-prepare, under a name never the input's`, async () => {
      const input = file(c.name, c.body());
      const want = prepared(input, c.choices);
      assert.equal(want.status, 0, want.line);
      await page.select('#method', c.choices.method);
      await page.select('#rate', String(c.choices.rate));
      await page.select('#budget', '');
      await giveFiles(page, [input]);
      const first = await page.evaluate(() => window.brimletPage.cards.length - 1);
      // Byte for byte first, as brimlet converts it.
      assert.equal(await page.evaluate((i) => window.brimletPage.cards[i].name, first), want.streamName.replace('-PREPARED', ''));
      const k = await prepareCard(page, first);
      const card = await page.evaluate((i) => ({
        downloads: window.brimletPage.cards[i].downloads.map((d) => d.name),
        line: window.brimletPage.cards[i].li.querySelector('.prepared').textContent,
        again: Array.from(window.brimletPage.cards[i].li.querySelectorAll('button'), (b) => b.textContent).includes('Prepare this one again'),
      }), k);
      assert.deepEqual(card.downloads.sort(), [want.name, want.streamName].sort());
      assert.notEqual(want.name, c.name);
      assert.equal(card.line, want.line);
      assert.ok(card.again, 'the prepared card offers to prepare it again');
      const wavBytes = await bytesFrom(page, (i, n) => window.brimletPage.cards[i].downloads.find((d) => d.name === n).bytes, k, want.name);
      assert.ok(wavBytes.equals(want.wav), `${want.name} differs from brimlet-prepare's`);
    });
  }

  test('a card brimlet stopped at offers it too, and says why it cannot be prepared', async () => {
    const input = file('cut.wav', Buffer.from('RIFF'));
    await giveFiles(page, [input]);
    const k = await prepareCard(page, await page.evaluate(() => window.brimletPage.cards.length - 1));
    const said = await page.evaluate((i) => window.brimletPage.cards[i].li.querySelector('.error').textContent, k);
    assert.match(said, /^brimlet-prepare: cut\.wav: /);
  });

  test('a warning on a card points at the page\'s own controls', async () => {
    const input = file('hint16.wav', recording({ rate: 8000, seconds: 1, seed: 41 }));
    await giveFiles(page, [input]);
    const notes = await page.evaluate(() => Array.from(window.brimletPage.cards.at(-1).li.querySelectorAll('.warning + .note, .warning ~ .note'), (e) => e.textContent));
    assert.ok(notes.some((n) => n.includes('"Prepare this one"')), notes.join('\n'));
  });
});

test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
