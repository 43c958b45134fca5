// The page's conversions, off the main thread: brimlet's road for each file and what the preview
// plays for a stream, through the project's C++ (brimlet.js and brimlet.wasm). Every message that
// starts work is answered by progress messages and then one result or one failure.
'use strict';

importScripts('brimlet.js');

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

ready.then(() => self.postMessage({ type: 'ready' }),
           (e) => self.postMessage({ type: 'broken', message: String(e) }));
