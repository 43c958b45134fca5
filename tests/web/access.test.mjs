// How the page is used and what it asks of the network: the work in a Worker with progress, every
// control by keyboard, a phone-wide viewport, and no request beyond its own origin.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  downloaded, env, giveFiles, launch, openPage, requireBrowser, serve, servedAndLaunched, tempDir, waitDone,
} from './harness.mjs';

requireBrowser();

const EXAMPLES = ['speech.wav', 'stereo.wav', 'Voice22k.WAV'].map((n) => path.join(env.examples, n));

const { server, browser } = await servedAndLaunched();
after(async () => {
  await browser.close();
  await server.close();
});

// The element that has the focus, as a short description.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  return e ? `${e.tagName.toLowerCase()}:${e.getAttribute('aria-label') || e.textContent.trim() || e.id}` : '';
});

// Numbers every control a person can operate, in document order, and returns how many there are.
const numberControls = (page) => page.evaluate(() => {
  const all = Array.from(document.querySelectorAll('button, input, select, a[href], [tabindex]'))
    .filter((e) => !e.disabled && !e.hidden && e.offsetParent !== null && e.tabIndex >= 0);
  all.forEach((e, k) => { e.dataset.control = String(k); });
  return all.length;
});

// Presses Tab until the control that `find` returns (run in the page, on its cards) has the
// focus; fails after going once round the page.
async function tabTo(page, find, ...args) {
  await page.evaluate((source, a) => {
    document.querySelectorAll('[data-wanted]').forEach((e) => delete e.dataset.wanted);
    (0, eval)(source)(window.brimletPage.cards, ...a).dataset.wanted = '';
  }, find.toString(), args);
  for (let k = 0; k < 200; ++k) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement?.dataset.wanted === '')) return;
  }
  assert.fail(`Tab never reaches ${find}`);
}

const button = (cards, card, text) =>
  Array.from(cards[card].li.querySelectorAll('button')).find((b) => b.textContent === text);

describe('the work runs in a Worker that reports progress', () => {
  test('the encoder is in the Worker, and the bar moves through its messages to the end', async () => {
    const { page, errors } = await openPage(browser, server.origin);
    const workers = page.workers().map((w) => new URL(w.url()).pathname);
    assert.deepEqual(workers, ['/worker.js']);
    // The page itself never loads the WebAssembly: only the Worker does.
    assert.equal(await page.evaluate(() => typeof window.createBrimlet), 'undefined');
    await page.evaluate(() => {
      window.seen = [];
      const bar = document.getElementById('progress');
      const label = document.getElementById('progress-label');
      new MutationObserver(() => window.seen.push([label.textContent, bar.value]))
        .observe(label, { childList: true, characterData: true, subtree: true });
    });
    await giveFiles(page, EXAMPLES);
    const seen = await page.evaluate(() => window.seen);
    for (const stage of ['reading', 'converting'])
      for (const name of ['speech.wav', 'stereo.wav', 'Voice22k.WAV'])
        assert.ok(seen.some(([label]) => label.includes(name) && label.includes(stage)), `no "${stage}" for ${name}`);
    const values = seen.map(([, v]) => v);
    assert.ok(values.every((v, k) => k === 0 || v >= values[k - 1]), `the bar went back: ${values}`);
    assert.equal(values.at(-1), 1);
    assert.ok(new Set(values).size >= 4, `the bar took only ${new Set(values).size} positions`);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the keyboard reaches and works every control', () => {
  let page, downloads, errors;
  before(async () => {
    ({ page, downloads, errors } = await openPage(browser, server.origin));
  });

  test('Enter on "Choose files…" opens the chooser, and the files convert', async () => {
    // Waiting from before the first key, so that the browser hands the chooser over when it opens.
    const chosen = page.waitForFileChooser();
    await tabTo(page, () => document.getElementById('choose'));
    await page.evaluate(() => {
      window.clicks = [];
      document.getElementById('files').addEventListener('click', () => window.clicks.push(document.activeElement.id));
    });
    await page.keyboard.press('Enter');
    const chooser = await chosen.catch(async (e) => {
      throw new Error(`${e.message}; the file input was clicked from: ${await page.evaluate(() => window.clicks)}`);
    });
    assert.ok(chooser.isMultiple());
    await chooser.accept(EXAMPLES);
    await waitDone(page, 3);
  });

  test('Tab visits every control of the page in turn', async () => {
    // Zoomed in, a picture's other view controls are enabled too.
    await page.evaluate(() => window.brimletPage.cards[1].picture.zoom(0.5));
    const count = await numberControls(page);
    const reached = new Set();
    for (let k = 0; k < count + 5; ++k) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => document.activeElement?.dataset.control));
    }
    const missed = await page.evaluate((seen) =>
      Array.from(document.querySelectorAll('[data-control]')).filter((e) => !seen.includes(e.dataset.control))
        .map((e) => e.getAttribute('aria-label') || e.textContent), [...reached]);
    assert.deepEqual(missed, []);
    const kinds = await page.evaluate(() => Array.from(document.querySelectorAll('[data-control]'),
                                                       (e) => e.getAttribute('aria-label') || e.textContent));
    for (const kind of ['Choose files…', 'Download all as zip', 'Clear', 'Play', 'Download SPEECH.BIT',
                        'Zoom in', 'Zoom out', 'Whole'])
      assert.ok(kinds.includes(kind), `no control "${kind}" among ${kinds}`);
    assert.ok(kinds.some((k) => k.startsWith('Position in')), 'no position slider');
    await page.evaluate(() => window.brimletPage.cards[1].picture.zoom(2));
  });

  test('the arrow keys choose a method, a rate and a board', async (t) => {
    if (!(await page.evaluate(() => window.brimletPage.prepares))) return t.skip('the page was built without brimlet-prepare\'s methods');
    for (const id of ['method', 'rate', 'budget']) {
      await tabTo(page, (cards, which) => document.getElementById(which), id);
      const before = await page.$eval(`#${id}`, (e) => e.selectedIndex);
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.$eval(`#${id}`, (e) => e.selectedIndex), before + 1, id);
      await page.keyboard.press('ArrowUp');
    }
  });

  test('Space plays and stops a stream', async () => {
    await tabTo(page, button, 0, 'Play');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.activeElement.getAttribute('aria-pressed') === 'true');
    assert.equal(await focused(page), 'button:Stop');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.activeElement.getAttribute('aria-pressed') === 'false');
  });

  test('Enter downloads a stream', async () => {
    await tabTo(page, button, 1, 'Download STEREO.BIT');
    await page.keyboard.press('Enter');
    const got = await downloaded(downloads, 'STEREO.BIT');
    assert.ok(got.equals(fs.readFileSync(path.join(env.examples, 'expected', 'STEREO.BIT'))));
  });

  test('Enter zooms the picture in and out, the arrow keys move along it', async () => {
    const span = () => page.evaluate(() => window.brimletPage.cards[0].picture.span);
    const start = () => page.evaluate(() => window.brimletPage.cards[0].picture.start);
    const whole = await span();
    await tabTo(page, button, 0, 'Zoom in');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.equal(await span(), Math.round(Math.round(whole / 2) / 2));
    await tabTo(page, (cards) => cards[0].picture.slider);
    const before = await start();
    for (let k = 0; k < 5; ++k) await page.keyboard.press('ArrowRight');
    assert.ok((await start()) > before, 'the arrow keys did not move the view');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await focused(page), 'button:Zoom out');
    await page.keyboard.press('Space');
    assert.equal(await span(), Math.round(Math.round(whole / 2) / 2) * 2);
  });

  test('Space on "Download all as zip" gives the zip, Enter on "Clear" empties the page', async () => {
    await page.focus('#zip');
    await page.keyboard.press('Space');
    await downloaded(downloads, 'brimlet-streams.zip');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'button:Clear');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#results li').length), 0);
    // The focus goes to where the next thing to do is, not to the page's body.
    await page.waitForFunction(() => document.activeElement.id === 'choose');
    assert.equal(await focused(page), 'button:Choose files…');
    assert.deepEqual(errors, []);
  });
});

describe('a 360-pixel-wide viewport', () => {
  test('nothing scrolls sideways, before or after a conversion, whatever the names', async () => {
    const { page, errors } = await openPage(browser, server.origin, { width: 360, height: 740 });
    const overflow = () => page.evaluate(() => {
      const wide = Array.from(document.querySelectorAll('body *'))
        .filter((e) => e.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5)
        .map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
      return { scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth, wide };
    });
    const empty = await overflow();
    assert.equal(empty.scroll, empty.width, `the empty page is ${empty.scroll} pixels wide: ${empty.wide}`);
    // Long names with nothing to break them at, one of them past what a file system allows.
    const long = tempDir();
    const names = ['A'.repeat(40) + '.wav', 'b'.repeat(186) + '.wav', 'c'.repeat(60) + '.flac'];
    for (const n of names) fs.copyFileSync(path.join(env.examples, 'speech.wav'), path.join(long, n));
    await giveFiles(page, [...EXAMPLES, ...names.map((n) => path.join(long, n))]);
    fs.rmSync(long, { recursive: true, force: true });
    const full = await overflow();
    assert.equal(full.width, 360);
    assert.equal(full.scroll, 360, `the page is ${full.scroll} pixels wide: ${full.wide}`);
    assert.deepEqual(full.wide, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('requests', () => {
  test('every request the page and its Worker make is to the page\'s own origin', async () => {
    const { page, requests } = await openPage(browser, server.origin);
    await giveFiles(page, EXAMPLES);
    await page.evaluate(() => window.brimletPage.renderedSamples(window.brimletPage.cards[0]));
    const own = (u) => u.startsWith(`${server.origin}/`) || u.startsWith(`blob:${server.origin}/`);
    assert.deepEqual(requests.filter((u) => !own(u)), []);
    // What the page is made of, all of it fetched from here.
    const paths = new Set(server.requests.map((u) => new URL(u, server.origin).pathname));
    for (const p of ['/', '/app.js', '/picture.js', '/fflate.js', '/worker.js', '/brimlet.js', '/brimlet.wasm', '/style.css'])
      assert.ok(paths.has(p), `${p} was not asked for: ${[...paths]}`);
    assert.ok(requests.some((u) => u.endsWith('/brimlet.wasm')), 'the Worker\'s requests were not seen');
    await page.close();
  });
});

// The WCAG contrast ratio of two colours given as CSS rgb()/rgba() over an opaque background.
function contrast(fore, back) {
  const parse = (c) => c.match(/[\d.]+/g).map(Number);
  const [br, bg, bb] = parse(back);
  const [fr, fg, fb, fa = 1] = parse(fore);
  const mixed = [fr * fa + br * (1 - fa), fg * fa + bg * (1 - fa), fb * fa + bb * (1 - fa)];
  const lum = ([r, g, b]) => [r, g, b].map((v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  }).reduce((sum, v, k) => sum + v * [0.2126, 0.7152, 0.0722][k], 0);
  const [hi, lo] = [lum(mixed), lum([br, bg, bb])].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}

describe('what assistive technology is given', () => {
  let page, errors;
  before(async () => {
    ({ page, errors } = await openPage(browser, server.origin));
  });

  test('the heading reads "brimlet", its glyphs hidden from it', async () => {
    const heading = await page.evaluate(() => {
      const h = document.querySelector('h1');
      const hidden = Array.from(h.querySelectorAll('[aria-hidden="true"]'), (e) => e.textContent);
      const spoken = Array.from(h.childNodes).filter((n) => !(n.nodeType === 1 && n.getAttribute('aria-hidden') === 'true'))
        .map((n) => n.textContent).join('');
      return { hidden, spoken, before: getComputedStyle(h, '::before').content };
    });
    assert.equal(heading.spoken, 'brimlet');
    assert.deepEqual(heading.hidden, ['▁▇▁▇▇▁']);
    assert.equal(heading.before, 'none');
  });

  test('the live region tells only of the card just added, not the whole list again', async () => {
    assert.equal(await page.$eval('#results', (e) => e.getAttribute('aria-live')), null);
    await page.evaluate(() => {
      window.told = [];
      new MutationObserver(() => window.told.push(document.getElementById('announce').textContent))
        .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
    });
    await giveFiles(page, EXAMPLES);
    const told = await page.evaluate(() => window.told);
    assert.equal(told.length, 3);
    const names = ['SPEECH.BIT', 'STEREO.BIT', 'VOICE22K.BIT'];
    told.forEach((t, k) => {
      assert.ok(t.includes(names[k]), t);
      for (const other of names.filter((n, j) => j !== k)) assert.ok(!t.includes(other), t);
    });
    assert.equal(await page.$eval('#announce', (e) => e.getAttribute('aria-live')), 'polite');
  });

  test('control borders and the cut shading stand out 3:1 from what is behind them', async () => {
    const pairs = await page.evaluate(() => {
      const back = (e) => {
        for (let x = e; x; x = x.parentElement) {
          const c = getComputedStyle(x).backgroundColor;
          if (c !== 'rgba(0, 0, 0, 0)') return c;
        }
        return 'rgb(255, 255, 255)';
      };
      const out = [];
      for (const e of document.querySelectorAll('button:not(.primary):not(:disabled), select, input[type="number"]'))
        out.push([`${e.tagName} ${e.textContent || e.id}`, getComputedStyle(e).borderTopColor, back(e.parentElement)]);
      const canvas = document.querySelector('.picture canvas');
      const root = getComputedStyle(document.documentElement);
      const probe = document.createElement('span');
      document.body.append(probe);
      probe.style.color = root.getPropertyValue('--cut');
      out.push(['cut shading', getComputedStyle(probe).color, getComputedStyle(canvas).backgroundColor]);
      probe.remove();
      return out;
    });
    assert.ok(pairs.length > 5, JSON.stringify(pairs));
    const low = pairs.map(([what, fore, back]) => [what, contrast(fore, back)]).filter(([, r]) => r < 3);
    assert.deepEqual(low, []);
  });

  test('nothing went wrong on the page', () => assert.deepEqual(errors, []));
});

describe('offline', () => {
  test('once loaded, the page loads and converts again with its server gone', async () => {
    const own = await serve(env.page);
    const { page } = await openPage(browser, own.origin);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await own.close();
    const gone = await fetch(`${own.origin}/`).then(() => false, () => true);
    assert.ok(gone, 'the server still answers');
    await page.reload({ waitUntil: 'load' });
    await page.evaluate(() => window.brimletPage.ready);
    await giveFiles(page, [EXAMPLES[0]]);
    assert.equal(await page.evaluate(() => window.brimletPage.cards[0].name), 'SPEECH.BIT');
    await page.close();
  });
});

describe('where the page cannot work, it says so', () => {
  // Each: how the page is reached, and what it must say.
  const cases = [
    { name: 'opened as a file', url: () => `file://${path.join(env.page, 'index.html')}`, says: /opened as a file/ },
    { name: 'served without brimlet.wasm', url: (origin) => `${origin}/`, missing: 'brimlet.wasm', says: /did not load/ },
    { name: 'served without brimlet.js', url: (origin) => `${origin}/`, missing: 'brimlet.js', says: /did not load/ },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      let folder = env.page;
      if (c.missing) {
        folder = tempDir();
        fs.cpSync(env.page, folder, { recursive: true });
        fs.rmSync(path.join(folder, c.missing));
      }
      const served = await serve(folder);
      const browser2 = await launch();
      try {
        const page = await browser2.newPage();
        await page.goto(c.url(served.origin), { waitUntil: 'load' });
        await page.waitForFunction(() => !document.getElementById('broken').hidden, { timeout: 20000 });
        const said = await page.$eval('#broken', (e) => e.textContent);
        assert.match(said, c.says);
        assert.match(said, /Serve this folder over http, for example: cd build\/web\/page && python3 -m http\.server/);
        assert.equal(await page.$eval('#choose', (e) => e.disabled), true);
      } finally {
        await browser2.close();
        await served.close();
        if (c.missing) fs.rmSync(folder, { recursive: true, force: true });
      }
    });
  }
});
