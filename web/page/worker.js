// The page's conversions, off the main thread: brimlet's road for each file and what the preview
// plays for a stream, through the project's C++ (brimlet.js and brimlet.wasm). Every message that
// starts work is answered by progress messages and then one result or one failure.
'use strict';

importScripts('brimlet.js', 'fflate.js', 'image_jobs.js');

const ready = createBrimlet();

// Reads what brimlet reads of a file, its header and at most MAX_SAMPLES samples, telling how far
// it has come.
async function readHead(file, limit, progress) {
  const wanted = Math.min(file.size, limit);
  const head = new Uint8Array(wanted);
  const reader = file.slice(0, wanted).stream().getReader();
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    head.set(value.subarray(0, wanted - got), got);
    got += Math.min(value.length, wanted - got);
    progress(got, wanted);
  }
  return head.subarray(0, got);
}

// The recording being prepared, one at a time: its samples at each rate its tries need, held in
// the WebAssembly module until the choice is made.
let preparation = null;

function endPreparation() {
  if (preparation) preparation.delete();
  preparation = null;
}

// Enough of a file's first bytes for a WAV header with the chunks before its samples.
const HEAD_BYTES = 1 << 20;

const jobs = {
  async convert(brimlet, { file }, progress) {
    if (!brimlet.takes(file.name)) return { taken: false };
    const head = await readHead(file, brimlet.HEADER_SIZE + brimlet.MAX_SAMPLES,
                                (done, total) => progress('reading', done, total));
    progress('converting', 0, 1);
    const result = brimlet.convert(file.name, head, file.size);
    result.taken = true;
    if (result.stream) result.samples = head.slice(brimlet.HEADER_SIZE, brimlet.HEADER_SIZE + brimlet.MAX_SAMPLES);
    progress('converting', 1, 1);
    return result;
  },

  // The tries brimlet-prepare makes for these choices, less those the recording's length rules
  // out, or why it is refused before any sample is read. A WAV file of PCM or float samples is
  // read here, a piece at a time, as brimlet-prepare reads it, where a try is at its own rate;
  // the browser decodes it at the others.
  async plan(brimlet, { file, method, rate, budget, budgetFrom }, progress) {
    endPreparation();
    const tries = brimlet.tries(method, rate, budget);
    const head = await readHead(file, Math.min(file.size, HEAD_BYTES), () => {});
    const format = brimlet.wavFormat(head, file.size);
    let settled = { tries, skipped: [] };
    if (format && format.rate > 0) {
      settled = brimlet.settle(tries, format.frames, format.rate, budget, budgetFrom);
      if (settled.refusal) return { refusal: settled.refusal };
    }
    preparation = new brimlet.Preparation();
    let wavRate = 0;
    if (format && settled.tries.some(([, r]) => r === format.rate) && preparation.startWav(head, file.size)) {
      const reader = file.stream().getReader();
      let got = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        preparation.feedWav(value);
        got += value.length;
        progress('reading', got, file.size);
      }
      wavRate = format.rate;
    }
    return { tries: settled.tries, skipped: settled.skipped, wavRate, lengthKnown: Boolean(format && format.rate > 0) };
  },

  // What the length the browser decoded settles, for a recording whose header did not say it.
  async settle(brimlet, { tries, frames, rate, budget, budgetFrom }) {
    return brimlet.settle(tries, frames, rate, budget, budgetFrom);
  },

  // The recording as the browser decoded it at one rate.
  async source(brimlet, { rate, channels }) {
    preparation.addDecoded(rate, channels);
    return {};
  },

  // Prepares the recording by every try, keeps the best, and takes brimlet's road with it.
  async prepare(brimlet, { name, tries, budget, budgetFrom }, progress) {
    const output = brimlet.preparedName(name);
    progress('preparing', 0, tries.length);
    const prepared = preparation.prepare(name, output, tries, budget, budgetFrom, (done, of, methods, rate, count) =>
      progress(`preparing, ${count > 1 ? `tries ${done + 1} to ${done + count}` : `try ${done + 1}`} of ${of} ` +
               `(${methods} at ${rate.toLocaleString('en')} Hz)`, done, of));
    endPreparation();
    if (prepared.error) return { error: prepared.error };
    const result = brimlet.convert(output, prepared.wav, prepared.wav.length);
    progress('preparing', tries.length, tries.length);
    return {
      ...result, preparedName: output, line: prepared.line, method: prepared.method,
      preparedRate: prepared.rate, wav: prepared.wav, source: prepared.source,
      samples: prepared.wav.slice(brimlet.HEADER_SIZE),
    };
  },

  // The zip of every download, here rather than on the page so that the page never freezes;
  // its progress told as each megabyte goes in.
  async zip(brimlet, { entries }, progress) {
    const parts = [];
    let failure = null;
    const zip = new fflate.Zip((e, chunk) => { if (e) failure = e; else parts.push(chunk); });
    const total = entries.reduce((n, [, bytes]) => n + bytes.length, 0);
    let done = 0;
    for (const [name, bytes] of entries) {
      const file = new fflate.ZipDeflate(name, { level: 6 });
      zip.add(file);
      const STEP = 1 << 20;
      for (let at = 0; at < bytes.length; at += STEP) {
        file.push(bytes.subarray(at, at + STEP), false);
        done += Math.min(STEP, bytes.length - at);
        progress('zipping', done, total);
      }
      file.push(new Uint8Array(0), true);
    }
    zip.end();
    if (failure) throw failure;
    return { zip: new Blob(parts, { type: 'application/zip' }) };
  },

  async describe(brimlet, { name, stream, rate }) {
    return { summary: brimlet.describe(name, stream, rate) };
  },

  async render(brimlet, { stream }, progress) {
    progress('rendering', 0, 1);
    const samples = brimlet.render(stream);
    progress('rendering', 1, 1);
    return { samples };
  },
};

// A board's .uf2 or .hex for a stream (image_jobs.js).
Object.assign(jobs, self.imageJobs);

// The buffers of a result move to the page instead of being copied.
function transferables(result) {
  return Object.values(result).filter((v) => ArrayBuffer.isView(v)).map((v) => v.buffer);
}

self.onmessage = async ({ data }) => {
  const { id, type } = data;
  const progress = (stage, done, total) => self.postMessage({ id, type: 'progress', stage, done, total });
  try {
    const brimlet = await ready;
    const result = await jobs[type](brimlet, data, progress);
    self.postMessage({ id, type: 'done', result }, transferables(result));
  } catch (e) {
    self.postMessage({ id, type: 'failed', message: String(e && e.message ? e.message : e) });
  }
};

// Ready, with brimlet-prepare's methods and the boards table where the page was built with them.
ready.then(async (brimlet) => {
  let prepare = null;
  if (typeof brimlet.Preparation === 'function') {
    const table = await fetch('boards.tsv').then((r) => (r.ok ? r.text() : ''), () => '');
    prepare = { methods: brimlet.methods(), ...brimlet.boards(table) };
  }
  self.postMessage({ type: 'ready', prepare });
}, (e) => self.postMessage({ type: 'broken', message: String(e) }));
