// The page against the command-line tools: the streams it makes, the zip, the preview's lines and
// samples, and the files brimlet would stop at or take only in part.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  bytesFrom, downloaded, dropFiles, env, giveFiles, nodeModule, openPage, requireBrowser, servedAndLaunched, run,
  tempDir, tones, wav, wavSamples,
} from './harness.mjs';

requireBrowser();

const EXAMPLES = ['speech.wav', 'stereo.wav', 'Voice22k.WAV'];
const HEADER = 44;
const MAX_SAMPLES = 40 * 1048576;

const { server, browser } = await servedAndLaunched();
after(async () => {
  await browser.close();
  await server.close();
});

const cardText = (page, index, selector) =>
  page.evaluate((i, s) => Array.from(window.brimletPage.cards[i].li.querySelectorAll(s), (e) => e.textContent),
                index, selector);

async function clickButton(page, index, text) {
  const clicked = await page.evaluate((i, t) => {
    const b = Array.from(window.brimletPage.cards[i].li.querySelectorAll('button')).find((e) => e.textContent === t);
    if (b) b.click();
    return Boolean(b);
  }, index, text);
  assert.ok(clicked, `card ${index} has a button "${text}"`);
}

// What brimlet and brimlet-preview make of `files` in a folder of their own: each stream and,
// where the preview takes it (at `rate` when given), the preview's standard error line by line
// and its 16-bit samples.
function native(files, { rate } = {}) {
  const dir = tempDir();
  for (const f of files) fs.copyFileSync(f, path.join(dir, path.basename(f)));
  const converted = run(env.brimlet, [], dir);
  assert.equal(converted.status, 0, converted.stderr);
  const streams = {};
  for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.BIT'))) {
    streams[name] = { bytes: fs.readFileSync(path.join(dir, name)) };
    if (!env.preview) continue;
    const out = `${name}.preview.wav`;
    const previewed = run(env.preview, [...(rate ? ['--rate', String(rate)] : []), '-o', out, name], dir);
    streams[name].previewed = previewed.status === 0;
    streams[name].lines = previewed.stderr.trimEnd().split('\n');
    if (previewed.status === 0) streams[name].samples = wavSamples(fs.readFileSync(path.join(dir, out)));
  }
  fs.rmSync(dir, { recursive: true, force: true });
  return streams;
}

describe('the bundled examples', () => {
  let page, downloads, errors;
  const files = EXAMPLES.map((n) => path.join(env.examples, n));
  before(async () => {
    ({ page, downloads, errors } = await openPage(browser, server.origin));
    await dropFiles(page, files);
  });

  test('each download is examples/expected byte for byte, under brimlet\'s name', async () => {
    const names = await page.evaluate(() => window.brimletPage.cards.map((c) => c.name));
    assert.deepEqual(names, ['SPEECH.BIT', 'STEREO.BIT', 'VOICE22K.BIT']);
    for (const [k, name] of names.entries()) {
      await clickButton(page, k, `Download ${name}`);
      const got = await downloaded(downloads, name);
      assert.ok(got.equals(fs.readFileSync(path.join(env.examples, 'expected', name))), `${name} differs`);
    }
  });

  test('the zip holds exactly the three streams', async () => {
    await page.click('#zip');
    const zip = await downloaded(downloads, 'brimlet-streams.zip');
    const { unzipSync } = nodeModule('fflate');
    const entries = unzipSync(new Uint8Array(zip));
    assert.deepEqual(Object.keys(entries).sort(), ['SPEECH.BIT', 'STEREO.BIT', 'VOICE22K.BIT']);
    for (const [name, bytes] of Object.entries(entries))
      assert.ok(Buffer.from(bytes).equals(fs.readFileSync(path.join(env.examples, 'expected', name))), name);
  });

  test('the summary lines and warnings are brimlet-preview\'s, and so are the samples played',
       { skip: !env.preview && 'brimlet-preview was not built (libsndfile1-dev missing)' }, async () => {
    const made = native(files);
    for (let k = 0; k < EXAMPLES.length; ++k) {
      const name = await page.evaluate((i) => window.brimletPage.cards[i].name, k);
      const lines = [...await cardText(page, k, '.warning'), ...await cardText(page, k, '.summary')];
      assert.deepEqual(lines, made[name].lines, name);
      // The page's own playing graph, rendered offline at the stream's rate.
      const played = await bytesFrom(page, async (i) => {
        const { cards, streamSource, renderedSamples } = window.brimletPage;
        const samples = await renderedSamples(cards[i]);
        const context = new OfflineAudioContext(1, samples.length, cards[i].playRate);
        streamSource(context, samples, cards[i].playRate).start();
        const channel = (await context.startRendering()).getChannelData(0);
        return Int16Array.from(channel, (v) => Math.round(v * 32768));
      }, k);
      const expected = made[name].samples;
      assert.equal(played.length, expected.byteLength, `${name}: samples played`);
      assert.ok(played.equals(Buffer.from(expected.buffer)), `${name}: the samples differ from the preview's`);
    }
  });

  test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
});

describe('recordings of other shapes, as brimlet-preview sees them',
         { skip: !env.preview && 'brimlet-preview was not built (libsndfile1-dev missing)' }, () => {
  // Each: a file the page and the programs are given, and what its line must show.
  const cases = [
    { name: 'music16.wav', body: () => wav({ rate: 22050, channels: 2, bits: 16, data: tones(40000, 22050, { seed: 3 }) }) },
    { name: 'listed.wav', body: () => wav({ rate: 8000, data: tones(9000, 8000), extra: [['LIST', Buffer.from('INFOISFT\x05\0\0\0test\0', 'latin1')]] }) },
    { name: 'Silence.Wav', body: () => wav({ rate: 11025, data: new Uint8Array(3000).fill(128) }) },
    { name: 'élan.wav', body: () => wav({ rate: 16000, data: tones(5000, 16000, { seed: 9 }) }) },
  ];
  let page, dir;
  before(async () => {
    dir = tempDir();
    for (const c of cases) fs.writeFileSync(path.join(dir, c.name), c.body());
    ({ page } = await openPage(browser, server.origin));
    await giveFiles(page, cases.map((c) => path.join(dir, c.name)));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('streams, names, lines and samples agree with brimlet and brimlet-preview', async () => {
    const made = native(cases.map((c) => path.join(dir, c.name)));
    for (let k = 0; k < cases.length; ++k) {
      const name = await page.evaluate((i) => window.brimletPage.cards[i].name, k);
      assert.ok(made[name], `${cases[k].name} gives ${name}, which brimlet did not make`);
      const stream = await bytesFrom(page, (i) => window.brimletPage.cards[i].stream, k);
      assert.ok(stream.equals(made[name].bytes), `${name}: stream differs from brimlet's`);
      const lines = [...await cardText(page, k, '.warning'), ...await cardText(page, k, '.summary')];
      assert.deepEqual(lines, made[name].lines, name);
    }
  });
});

describe('a .wav whose header says no rate', () => {
  test('brimlet\'s stream, the warning, and the line at the rate given on the page',
       { skip: !env.preview && 'brimlet-preview was not built (libsndfile1-dev missing)' }, async () => {
    const dir = tempDir();
    const file = path.join(dir, 'raw.wav');
    fs.writeFileSync(file, Buffer.concat([Buffer.alloc(HEADER, 0x41), Buffer.from(tones(7000, 8000, { seed: 4 }))]));
    const { page, errors } = await openPage(browser, server.origin);
    await giveFiles(page, [file]);
    const unrated = native([file])['RAW.BIT'];
    assert.ok((await bytesFrom(page, () => window.brimletPage.cards[0].stream)).equals(unrated.bytes));
    assert.equal(unrated.previewed, false, 'the preview found a rate where there is none');
    const [warning] = await cardText(page, 0, '.warning');
    const prefix = 'brimlet-preview: warning: raw.wav, the recording beside RAW.BIT, cannot be read as a WAV file: ';
    assert.ok(warning.startsWith(prefix), warning);
    assert.ok(unrated.lines[0].startsWith(prefix), unrated.lines[0]);
    // The rate typed in and applied from the keyboard.
    await page.type('#rate-0', '8000');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.brimletPage.cards[0].summary.textContent.startsWith('RAW.BIT'));
    const rated = native([file], { rate: 8000 })['RAW.BIT'];
    assert.deepEqual(await cardText(page, 0, '.summary'), [rated.lines.at(-1)]);
    assert.equal(await page.evaluate(() => window.brimletPage.cards[0].playRate), 8000);
    assert.deepEqual(errors, []);
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

describe('two files of one output name', () => {
  test('the zip holds the later one\'s stream, and the earlier card says so', async () => {
    const dir = tempDir();
    const first = path.join(dir, 'tune.wav');
    const second = path.join(dir, 'TUNE.WAV');
    fs.writeFileSync(first, wav({ rate: 8000, data: tones(4000, 8000, { seed: 21 }) }));
    fs.writeFileSync(second, wav({ rate: 8000, data: tones(6000, 8000, { seed: 22 }) }));
    const { page, errors } = await openPage(browser, server.origin);
    await giveFiles(page, [first]);
    await giveFiles(page, [second]);
    const entries = await page.evaluate(() => Object.keys(window.brimletPage.zipEntries()));
    assert.deepEqual(entries, ['TUNE.BIT']);
    const inZip = await bytesFrom(page, () => window.brimletPage.zipEntries()['TUNE.BIT']);
    const later = native([second])['TUNE.BIT'].bytes;
    assert.ok(inZip.equals(later), 'the zip does not hold the later stream');
    assert.ok(!inZip.equals(native([first])['TUNE.BIT'].bytes));
    const zipNotes = async (k) => (await cardText(page, k, '.note')).filter((t) => t.startsWith('The zip'));
    assert.deepEqual(await zipNotes(0), ['The zip holds TUNE.BIT of TUNE.WAV, which came later, in place of this one.']);
    assert.deepEqual(await zipNotes(1), []);
    assert.deepEqual(errors, []);
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

describe('files brimlet stops at or takes in part, and files the page refuses', () => {
  let page, dir, errors, downloads;
  const big = 'long.wav';
  const short = 'short.wav';
  const garbled = 'garbled.ogg';
  const huge = 'huge.flac';
  const ignored = 1000;
  before(async () => {
    dir = tempDir();
    fs.writeFileSync(path.join(dir, short), wav({ rate: 8000, data: [] }).subarray(0, 43));
    fs.writeFileSync(path.join(dir, garbled), Buffer.from(tones(5000, 8000, { seed: 11 })));
    // Larger than the page decodes, without taking the room: the file is sparse.
    fs.closeSync(fs.openSync(path.join(dir, huge), 'w'));
    fs.truncateSync(path.join(dir, huge), 256 * 1048576 + 1);
    // Past the most brimlet takes: the same tones over and over, then bytes it ignores.
    const body = Buffer.alloc(HEADER + MAX_SAMPLES + ignored);
    wav({ rate: 11025, data: [] }).copy(body);
    const pattern = tones(1 << 20, 11025, { seed: 5 });
    for (let at = HEADER; at < body.length; at += pattern.length) body.set(pattern.subarray(0, body.length - at), at);
    fs.writeFileSync(path.join(dir, big), body);
    ({ page, errors, downloads } = await openPage(browser, server.origin));
    await giveFiles(page, [short, path.join(env.examples, 'speech.wav'), big, garbled, huge]
      .map((f) => path.isAbsolute(f) ? f : path.join(dir, f)));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // A card that failed still offers to prepare its file, where the page can.
  const onlyPrepare = async () => (await page.evaluate(() => window.brimletPage.prepares)) ? ['Prepare this one'] : [];

  test('under 44 bytes: "Read past end of file", why, and nothing to download', async () => {
    assert.deepEqual(await cardText(page, 0, '.error'),
                     ['Read past end of file: short.wav is 43 bytes, shorter than the 44-byte header brimlet skips.']);
    const buttons = await cardText(page, 0, 'button');
    assert.deepEqual(buttons, await onlyPrepare());
    assert.equal(await page.evaluate(() => window.brimletPage.cards[0].downloads.length), 0);
    assert.ok(!Object.keys(await page.evaluate(() => Object.keys(window.brimletPage.zipEntries()))).includes('SHORT.BIT'));
  });

  test('the files after it still convert', async () => {
    await clickButton(page, 1, 'Download SPEECH.BIT');
    const got = await downloaded(downloads, 'SPEECH.BIT');
    assert.ok(got.equals(fs.readFileSync(path.join(env.examples, 'expected', 'SPEECH.BIT'))));
  });

  test('an oversized .wav gives brimlet\'s stream and says how many bytes it ignores', async () => {
    const notes = await cardText(page, 2, '.note');
    assert.ok(notes.some((n) => n.includes(`the last ${ignored.toLocaleString('en')} bytes of this file are ignored`)), notes.join('\n'));
    const made = native([path.join(dir, big)]);
    const stream = await bytesFrom(page, () => window.brimletPage.cards[2].stream);
    assert.ok(stream.equals(made['LONG.BIT'].bytes), 'LONG.BIT differs from brimlet\'s');
  });

  test('a file the browser cannot decode is refused with the reason, and one too large to hold with its size', async () => {
    // With brimlet-prepare's methods the page says it as brimlet-prepare would.
    const by = await page.evaluate(() => window.brimletPage.prepares) ? 'brimlet-prepare: ' : '';
    assert.deepEqual(await cardText(page, 3, '.error'),
                     [`${by}${garbled}: not a recording the browser reads: Unable to decode audio data`]);
    assert.deepEqual(await cardText(page, 4, '.error'),
                     [`${huge}: 268,435,457 bytes is more than the page can hold (268,435,456 at most); brimlet-prepare on a computer takes it.`]);
    for (const k of [3, 4]) assert.deepEqual(await cardText(page, k, 'button'), await onlyPrepare());
  });

  test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
});
