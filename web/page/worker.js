// The page's conversions, off the main thread: brimlet's road for each file and what the preview
// plays for a stream, through the project's C++ (brimlet.js and brimlet.wasm). Every message that
// starts work is answered by progress messages and then one result or one failure.
'use strict';

importScripts('brimlet.js', 'image_jobs.js');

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

// The last recording read whole, kept for the job that follows its plan.
let lastWav = null;

async function wavRecording(brimlet, file, progress) {
  const same = lastWav && lastWav.name === file.name && lastWav.size === file.size &&
               lastWav.modified === file.lastModified;
  if (!same) {
    const bytes = await readHead(file, file.size, (done, total) => progress('reading', done, total));
    const read = brimlet.wavMono(bytes);
    lastWav = { name: file.name, size: file.size, modified: file.lastModified, read };
  }
  return lastWav.read;
}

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

  // The tries brimlet-prepare makes for these choices, and the rate at which this page reads the
  // recording itself, as brimlet-prepare does (a WAV file of PCM or float samples); the browser
  // decodes it at the others.
  async plan(brimlet, { file, method, rate, budget }, progress) {
    const tries = brimlet.tries(method, rate, budget);
    const wav = await wavRecording(brimlet, file, progress);
    return { tries, wavRate: wav ? wav.rate : 0 };
  },

  // Prepares the recording by every try, keeps the best, and takes brimlet's road with it.
  async prepare(brimlet, { file, tries, decoded, budget, budgetFrom }, progress) {
    const wav = await wavRecording(brimlet, file, progress);
    const sources = {};
    for (const [, rate] of tries) {
      if (sources[rate]) continue;
      sources[rate] = wav && wav.rate === rate ? wav.mono : brimlet.mix(decoded[rate]);
    }
    progress('preparing', 0, 1);
    const output = brimlet.preparedName(file.name);
    const prepared = brimlet.prepare(file.name, output, tries, sources, budget, budgetFrom);
    if (prepared.error) return { error: prepared.error };
    const result = brimlet.convert(output, prepared.wav, prepared.wav.length);
    progress('preparing', 1, 1);
    return {
      ...result, preparedName: output, line: prepared.line, method: prepared.method,
      preparedRate: prepared.rate, wav: prepared.wav, source: prepared.source,
      samples: prepared.wav.slice(brimlet.HEADER_SIZE),
    };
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
  if (typeof brimlet.prepare === 'function') {
    const table = await fetch('boards.tsv').then((r) => (r.ok ? r.text() : ''), () => '');
    prepare = { methods: brimlet.methods(), ...brimlet.boards(table) };
  }
  self.postMessage({ type: 'ready', prepare });
}, (e) => self.postMessage({ type: 'broken', message: String(e) }));
