// Writes a picture of the page after it has converted the bundled examples, for the README:
// node tests/web/screenshot.mjs OUT.png [WIDTH]. Reads the same variables as the browser tests.
import path from 'node:path';

import { prepareCard, env, giveFiles, launch, openPage, requireBrowser, serve } from './harness.mjs';

requireBrowser();
const out = process.argv[2];
const width = Number(process.argv[3] || 960);
if (!out) {
  console.error('usage: screenshot.mjs OUT.png [WIDTH]');
  process.exit(2);
}

const server = await serve(env.page);
const browser = await launch();
try {
  const { page, errors } = await openPage(browser, server.origin, { width, height: 900 });
  await giveFiles(page, ['speech.wav', 'stereo.wav'].map((n) => path.join(env.examples, n)));
  // Where the page has brimlet-prepare's methods, the stereo recording goes through them too.
  if (await page.evaluate(() => window.brimletPage.prepares)) await prepareCard(page, 1);
  // One picture zoomed in, so that the pin's level shows against the waveform.
  await page.evaluate(() => {
    const picture = window.brimletPage.cards[0].picture;
    picture.zoom(1 / 16, 0.3);
  });
  await page.screenshot({ path: out, fullPage: true });
  if (errors.length) throw new Error(`the page reported: ${errors.join('; ')}`);
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await server.close();
}
