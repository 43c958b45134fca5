// The page: files in, one card per file out. The work runs in worker.js; this side reads the
// choices, decodes what the browser decodes, plays, draws and hands out the downloads.
import { Picture, LOW, HIGH } from './picture.js';
import { addPlayOn } from './play_on.js';

const $ = (id) => document.getElementById(id);

// --- the Worker and its messages ---------------------------------------------------------------

// Opened from a file rather than served, or served without brimlet.wasm, the page cannot work:
// it says so at the top instead of looking ready.
const SERVE = 'cd build/web/page && python3 -m http.server';
function broken(why) {
  const box = $('broken');
  box.replaceChildren(element('strong', '', 'This page cannot convert anything here. '), why,
                      ' Serve this folder over http, for example: ', element('code', '', SERVE),
                      ', then open http://localhost:8000/.');
  box.hidden = false;
  $('choose').disabled = true;
}

const waiting = new Map();
let nextId = 1;
let workerReady;
const readyPromise = new Promise((resolve, reject) => { workerReady = { resolve, reject }; });
let worker = null;

function onWorkerMessage({ data }) {
  if (data.type === 'ready') return workerReady.resolve(data.prepare);
  if (data.type === 'broken') return workerReady.reject(new Error(data.message));
  const job = waiting.get(data.id);
  if (!job) return;
  if (data.type === 'progress') {
    job.onProgress(data);
  } else {
    waiting.delete(data.id);
    if (data.type === 'done') job.resolve(data.result);
    else job.reject(new Error(data.message));
  }
}

function startWorker() {
  try {
    worker = new Worker('worker.js');
  } catch (e) {
    workerReady.reject(e);
    return;
  }
  worker.onmessage = onWorkerMessage;
  // brimlet.js itself missing: the Worker fails before it can say anything.
  worker.onerror = (e) => { e.preventDefault(); workerReady.reject(new Error(e.message || 'the Worker did not start')); };
}

class Cancelled extends Error {}

// Stops whatever the Worker is doing, as only ending it can stop WebAssembly mid-call, and
// starts a fresh one; every job waiting is told it was cancelled.
function restartWorker() {
  worker.terminate();
  for (const job of waiting.values()) job.reject(new Cancelled('cancelled'));
  waiting.clear();
  startWorker();
}

// Opened as a file, this module never runs at all: unserved.js says so.
startWorker();
// Offline, the page loads from what sw.js kept of it.
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
readyPromise.catch((e) => broken(`Its WebAssembly (brimlet.js and brimlet.wasm, beside index.html) did not load: ${e.message}.`));

// Sends one job; progress messages go to onProgress until its result or failure arrives.
function ask(message, onProgress = () => {}, transfer = []) {
  // A batch cancelled while the page itself worked (decoding) asks nothing more of the Worker.
  if (batch && batch.cancelled) return Promise.reject(new Cancelled('cancelled'));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, onProgress });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// --- progress ------------------------------------------------------------------------------------

// The bar of one batch. Files that join it while it works take the rest of the bar from where
// it stands, so that it never goes back.
const progress = {
  total: 0,
  done: 0,
  units: 0, // files done, with the part of the current one, as last shown
  from: 0,  // the bar's value, and the units, when the last files joined
  at: 0,
  begin() {
    this.total = 0;
    this.done = 0;
    this.units = 0;
    this.from = 0;
    this.at = 0;
    $('progress-box').hidden = false;
    $('cancel').hidden = false;
    $('summary').replaceChildren();
    this.show('Starting', 0);
  },
  add(count) {
    this.from = Number($('progress').value);
    this.at = this.units;
    this.total += count;
  },
  show(label, fraction) {
    $('progress-label').textContent = label;
    this.units = Math.max(this.units, this.done + Math.min(1, fraction));
    const rest = this.total - this.at;
    $('progress').value = rest > 0 ? Math.min(1, this.from + (1 - this.from) * ((this.units - this.at) / rest)) : 0;
  },
  step() { this.done += 1; },
  end(label) {
    this.done = this.total;
    $('cancel').hidden = true;
    this.show(label, 0);
  },
};

// --- results -------------------------------------------------------------------------------------

// Every card, in the order the files came; each download is { name, bytes }.
const cards = [];

function grouped(n) {
  return Math.round(n).toLocaleString('en');
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(text, action, className) {
  const b = element('button', className, text);
  b.type = 'button';
  b.addEventListener('click', action);
  return b;
}

function save(name, bytes, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// A card's file for the downloads and the zip. An earlier card whose file has the same name is
// told that the zip holds the later one, as brimlet's later output replaces the earlier.
function addDownload(card, name, bytes) {
  for (const other of cards) {
    if (other !== card && other.downloads.some((d) => d.name === name))
      other.li.append(element('p', 'note', `The zip holds ${name} of ${card.file.name}, which came later, in place of this one.`));
  }
  card.downloads.push({ name, bytes });
}

function refreshToolbar() {
  $('zip').disabled = !cards.some((c) => c.downloads.length);
  $('clear').disabled = cards.length === 0;
}

// The files of the zip: every stream and prepared recording, by name. A later file of the same
// name takes the place of an earlier one, as brimlet's later output replaces its earlier one.
function zipEntries() {
  const entries = {};
  for (const card of cards) for (const d of card.downloads) entries[d.name] = d.bytes;
  return entries;
}

// --- playing -------------------------------------------------------------------------------------

let audio = null;
let playing = null; // { card, source }

// What the preview renders, as a Web Audio buffer source in `context`, at `rate` samples a second.
// The page plays it through an AudioContext; the tests render the same graph offline.
function streamSource(context, samples, rate) {
  const buffer = context.createBuffer(1, Math.max(1, samples.length), rate);
  const channel = buffer.getChannelData(0);
  for (let i = 0; i < samples.length; ++i) channel[i] = samples[i] / 32768;
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  return source;
}

async function renderedSamples(card) {
  if (!card.rendered) {
    const { samples } = await ask({ type: 'render', stream: card.stream.slice() });
    card.rendered = samples;
  }
  return card.rendered;
}

function stopPlaying() {
  if (!playing) return;
  const { card, source } = playing;
  playing = null;
  source.onended = null;
  try { source.stop(); } catch (e) { /* already ended */ }
  card.picture.showPlayed(null);
  card.play.textContent = 'Play';
  card.play.setAttribute('aria-pressed', 'false');
}

async function togglePlay(card) {
  if (playing && playing.card === card) return stopPlaying();
  stopPlaying();
  const rate = card.playRate;
  if (!(rate >= 3000 && rate <= 768000)) {
    card.playNote.textContent = rate
      ? `The browser plays only 3,000 to 768,000 samples a second, not ${grouped(rate)}.`
      : 'Give a rate first.';
    return;
  }
  audio = audio || new AudioContext();
  await audio.resume();
  const samples = await renderedSamples(card);
  const source = streamSource(audio, samples, rate);
  playing = { card, source };
  source.onended = () => { if (playing && playing.source === source) stopPlaying(); };
  card.play.textContent = 'Stop';
  card.play.setAttribute('aria-pressed', 'true');
  const began = audio.currentTime;
  source.start();
  const follow = () => {
    if (!playing || playing.source !== source) return;
    card.picture.showPlayed(Math.floor((audio.currentTime - began) * rate));
    requestAnimationFrame(follow);
  };
  requestAnimationFrame(follow);
}

// --- one card per file ---------------------------------------------------------------------------

let cardNumber = 0;

function newCard(file, { preparing: prepared = false } = {}) {
  const li = element('li', 'card');
  li.id = `card-${++cardNumber}`;
  li.tabIndex = -1;
  const title = element('h3');
  title.append(element('span', 'input', file.name));
  li.append(title);
  $('results').append(li);
  const card = { file, li, title, downloads: [], stream: null, failed: false, prepared };
  cards.push(card);
  refreshToolbar();
  return card;
}

function addError(card, text) {
  card.failed = true;
  card.li.append(element('p', 'error', text));
}

// Every card ends with "Prepare this one": the same file through brimlet-prepare's methods with
// the choices above, as a card of its own. A .wav stays byte for byte unless asked.
function finishCard(card) {
  if (preparing) {
    const again = button(card.prepared ? 'Prepare this one again' : 'Prepare this one',
                         () => queue([{ file: card.file, prepare: true }]));
    again.classList.add('prepare');
    const actions = card.li.querySelector('.actions') || card.li.appendChild(element('div', 'actions'));
    actions.append(again);
  }
  // Only the new card is read out, not the whole list again.
  const said = card.failed ? card.li.querySelector('.error').textContent
                           : `${card.title.textContent}: ${card.summary ? card.summary.textContent : 'done'}`;
  $('announce').textContent = said;
}

// The stream of a card: brimlet's road for a .wav, or for what brimlet-prepare made (`prepared`,
// drawn over the recording as prepared: `wave`).
function showStream(card, r, { wave, prepared } = {}) {
  card.title.append(element('span', 'arrow', ' → '), element('span', 'output', r.outputName));
  const facts = element('p', 'facts',
    `${grouped(r.stream.length)} bytes of stream from ${grouped(r.samples.length)} samples`);
  card.li.append(facts);
  if (r.ignored > 0) {
    card.li.append(element('p', 'note',
      `brimlet takes at most ${grouped(r.maxSamples)} samples: the last ${grouped(r.ignored)} bytes of this file are ignored.`));
  }
  for (const w of r.warnings) card.li.append(element('p', 'warning', w));
  if (r.warnings.length && !prepared && preparing)
    card.li.append(element('p', 'note', 'On this page: choose a method, rate or board above, then press "Prepare this one" below.'));
  card.summary = element('p', 'summary mono', r.summary || '');
  card.li.append(card.summary);

  card.stream = r.stream;
  card.name = r.outputName;
  card.playRate = r.rate;
  if (!r.rate) askRate(card, r.unplayable);

  const actions = element('div', 'actions');
  card.play = button('Play', () => togglePlay(card));
  card.play.setAttribute('aria-pressed', 'false');
  actions.append(card.play,
    button(`Download ${r.outputName}`, () => save(r.outputName, card.stream)));
  addDownload(card, r.outputName, card.stream);
  if (prepared) {
    actions.append(button(`Download ${prepared.preparedName}`, () => save(prepared.preparedName, prepared.wav, 'audio/wav')));
    addDownload(card, prepared.preparedName, prepared.wav);
  }
  card.li.append(actions);
  const renamed = [r.outputName, prepared && prepared.preparedName].filter((n) => n && changedOnSave(n));
  if (renamed.length)
    card.li.append(element('p', 'note', `Chromium may save ${renamed.join(' and ')} under another name ` +
      '(it replaces some characters, and may change what follows the last dot); the zip keeps the names as they are.'));
  card.playNote = element('p', 'note', playRateText(card));
  card.li.append(card.playNote);
  addPlayOn(card, { ask, save, element, button }).catch((e) => addError(card, `Make it play on…: ${e.message}`));

  if (r.samples.length === 0) {
    card.li.append(element('p', 'note', 'No samples after the 44-byte header: nothing to draw or play.'));
    card.play.disabled = true;
    refreshToolbar();
    return;
  }
  const picture = element('div');
  card.li.append(picture);
  const samples = r.samples;
  card.picture = new Picture(picture, {
    length: samples.length,
    wave: wave || ((i) => (samples[i] - 128) / 128),
    pin: r.pin,
    rate: card.playRate,
    label: `the recording of ${r.outputName} with the pin's level over it`,
  });
  refreshToolbar();
}

// Names a browser's download may not keep: characters a file system refuses, or more than one
// extension (Chromium may drop or change one).
function changedOnSave(name) {
  return /[\\/:*?"<>|\u0000-\u001f~]/.test(name) || /\.[^.]*\./.test(name) || name.startsWith('.');
}

function playRateText(card) {
  return card.playRate ? `Plays at ${grouped(card.playRate)} Hz, as brimlet-preview plays it.` : '';
}

// A recording whose header says no rate: the stream plays at the rate given here.
function askRate(card, why) {
  const box = element('div', 'rate');
  const id = `rate-${cards.indexOf(card)}`;
  const label = element('label', '', 'Play at (Hz)');
  label.htmlFor = id;
  const input = element('input');
  input.id = id;
  input.type = 'number';
  input.min = '3000';
  input.max = '768000';
  input.step = '1';
  input.placeholder = '11025';
  const apply = button('Use this rate', async () => {
    const rate = Math.round(Number(input.value));
    if (!(rate >= 1 && rate <= 1000000)) return;
    card.playRate = rate;
    card.picture.rate = rate;
    card.picture.draw();
    const { summary } = await ask({ type: 'describe', name: card.name, stream: card.stream.slice(), rate });
    card.summary.textContent = summary;
    card.playNote.textContent = playRateText(card);
  });
  box.append(label, input, apply);
  card.summary.after(box);
  card.summary.textContent = why ? `${why} Give the rate it was made at.`
                                 : `No sample rate: the recording's header does not say it. Give the rate it was made at.`;
}

// --- the road of each file -----------------------------------------------------------------------

// The most samples brimlet takes.
const MAX_SAMPLES = 41943040;

// The most of a recording the page decodes: the browser holds the file, its decoded channels
// and the Worker's copy of them at once, all within one tab's memory.
const DECODE_LIMIT = 256 * 1048576;

class Refused extends Error {}

// The recording as the browser decodes it, at `rate` samples a second: its channels, each about
// -1 to 1. A file the page cannot hold and a file the browser cannot decode are refused, each with
// its own message.
function tooLarge(file) {
  return `${file.name}: ${grouped(file.size)} bytes is more than the page can hold ` +
         `(${grouped(DECODE_LIMIT)} at most); brimlet-prepare on a computer takes it.`;
}

async function decode(file, rate) {
  const refuse = (why) => new Refused(`${preparing ? 'brimlet-prepare: ' : ''}${file.name}: ${why}`);
  if (file.size > DECODE_LIMIT) throw new Refused(tooLarge(file));
  if (file.size === 0) throw refuse('empty file, not a recording');
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    if (e instanceof RangeError || e.name === 'NotReadableError') throw new Refused(tooLarge(file));
    throw e;
  }
  let buffer;
  try {
    buffer = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes);
  } catch (e) {
    if (e instanceof RangeError) throw new Refused(tooLarge(file));
    throw refuse(`not a recording the browser reads: ${e.message || e.name}`);
  }
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
  return { channels, rate: buffer.sampleRate, length: buffer.length };
}

async function convertFile(card, file, label) {
  // Reading is most of the time a file takes; converting the rest.
  const onProgress = ({ stage, done, total }) => {
    const part = total > 0 ? done / total : 0;
    progress.show(`${label}: ${stage}`, stage === 'reading' ? 0.8 * part : 0.8 + 0.2 * part);
  };
  const r = await ask({ type: 'convert', file }, onProgress);
  if (!r.taken && preparing) return prepareFile(card, file, label);
  if (!r.taken) {
    progress.show(`${label}: decoding`, 0.1);
    await decode(file, 44100);
    addError(card, `${file.name}: brimlet takes only files whose name ends in .wav.`);
    return;
  }
  if (r.error) {
    card.title.append(element('span', 'arrow', ' → '), element('span', 'output', r.outputName));
    addError(card, r.short ? `${r.error}: ${file.name} is ${grouped(file.size)} bytes, shorter than the 44-byte header brimlet skips.` : r.error);
    card.li.append(element('p', 'note', `brimlet stops here; the page goes on with the other files. No ${r.outputName} is made.`));
    return;
  }
  showStream(card, r);
}

// The files waiting, each { file, prepare }; one batch works through them, and files given
// while it works join it rather than starting another.
const pending = [];
let busy = null; // the batch's promise while it works
let batch = null; // { converted, failed: [card], cancelled }

function queue(items) {
  if (!items.length) return;
  pending.push(...items);
  if (!busy) busy = runBatch().finally(() => { busy = null; });
  progress.add(items.length);
}

async function runBatch() {
  stopPlaying();
  try {
    await readyPromise;
  } catch (e) {
    pending.length = 0;
    return;
  }
  progress.begin();
  progress.add(pending.length);
  batch = { converted: 0, failed: [], cancelled: false };
  while (pending.length && !batch.cancelled) {
    const { file, prepare } = pending.shift();
    const card = newCard(file, { preparing: prepare });
    const label = `File ${progress.done + 1} of ${progress.total}: ${file.name}`;
    try {
      if (prepare) await prepareFile(card, file, label);
      else await convertFile(card, file, label);
    } catch (e) {
      if (e instanceof Cancelled) addError(card, `${file.name}: cancelled.`);
      else if (e instanceof Refused) addError(card, e.message);
      else addError(card, `${file.name}: ${e.message}`);
    }
    if (card.failed) batch.failed.push(card); else batch.converted += 1;
    finishCard(card);
    progress.step();
  }
  const left = pending.length;
  pending.length = 0;
  const { converted, failed } = batch;
  batch = null;
  progress.end(`Done: ${converted} converted, ${failed.length} failed${left ? `, ${left} not started (cancelled)` : ''}`);
  showSummary(converted, failed, left);
  refreshToolbar();
}

// The batch's outcome, each failed file a link to its card.
function showSummary(converted, failed, left) {
  const box = $('summary');
  box.replaceChildren(`${converted} converted, ${failed.length} failed${left ? `, ${left} not started` : ''}`);
  if (failed.length) {
    box.append(': ');
    failed.forEach((card, k) => {
      const a = element('a', '', card.file.name);
      a.href = `#${card.li.id}`;
      a.addEventListener('click', (e) => { e.preventDefault(); card.li.scrollIntoView(); card.li.focus(); });
      box.append(...(k ? [', ', a] : [a]));
    });
  }
  box.append('.');
}

function cancel() {
  if (!busy || !batch) return busy;
  batch.cancelled = true;
  restartWorker();
  return busy;
}

// --- brimlet-prepare's choices --------------------------------------------------------------------

let preparing = null; // { methods, boards } once the Worker says the page has them

// What each method suits, as brimlet-prepare's help says it.
const METHOD_USES = {
  compact: 'speech and effects, few bytes',
  dense: 'speech, a few kilobytes a second',
  hifi: 'music, many bytes',
};

function option(select, value, text) {
  const o = document.createElement('option');
  o.value = String(value);
  o.textContent = text;
  select.append(o);
}

readyPromise.then((prepare) => {
  if (!prepare) {
    $('prepare-hint').textContent = 'This build of the page takes .wav files only.';
    return;
  }
  preparing = prepare;
  const method = $('method');
  option(method, '', 'compact; either to fit a budget');
  for (const m of prepare.methods) option(method, m.name, METHOD_USES[m.name] ? `${m.name}: ${METHOD_USES[m.name]}` : m.name);
  const rate = $('rate');
  option(rate, 0, "the method's own; any to fit");
  const rates = [...new Set(prepare.methods.flatMap((m) => m.fitRates))].sort((a, b) => a - b);
  for (const r of rates) option(rate, r, `${grouped(r)} Hz`);
  const budget = $('budget');
  option(budget, '', 'none');
  for (const b of prepare.boards || []) option(budget, b.name, `${b.name}: ${grouped(b.room)} bytes`);
  if (prepare.error) $('prepare-hint').textContent = `The boards table cannot be read: ${prepare.error}`;
  $('choices').hidden = false;
}, () => {});

// The choices as brimlet-prepare takes them: -m, -r and --board.
function choices() {
  const board = (preparing.boards || []).find((b) => b.name === $('budget').value);
  return {
    method: $('method').value,
    rate: Number($('rate').value),
    budget: board ? board.room : 0,
    budgetFrom: board ? `, the room on ${board.name}` : '',
  };
}

// A recording through brimlet-prepare's methods, then brimlet's road. What its length settles
// is refused before any sample is read; the tries too long for brimlet are left out and said.
async function prepareFile(card, file, label) {
  if (file.size > DECODE_LIMIT) throw new Refused(tooLarge(file));
  const { method, rate, budget, budgetFrom } = choices();
  const plan = await ask({ type: 'plan', file, method, rate, budget, budgetFrom },
                         ({ stage, done, total }) => progress.show(`${label}: ${stage}`, 0.3 * (total > 0 ? done / total : 0)));
  const refuse = (why) => { throw new Refused(`brimlet-prepare: ${file.name}: ${why}`); };
  if (plan.refusal) refuse(plan.refusal);
  let { tries, skipped } = plan;
  const rates = [...new Set(tries.map(([, r]) => r))].filter((r) => r !== plan.wavRate);
  for (let k = 0; k < rates.length; ++k) {
    const r = rates[k];
    progress.show(`${label}: decoding at ${grouped(r)} Hz (${k + 1} of ${rates.length})`, 0.3 + 0.3 * (k / rates.length));
    const decoded = await decode(file, r);
    if (!plan.lengthKnown && k === 0) {
      // Only now is the length known: what it settles, before the other rates are decoded.
      const settled = await ask({ type: 'settle', tries, frames: decoded.length, rate: r, budget, budgetFrom });
      if (settled.refusal) refuse(settled.refusal);
      ({ tries, skipped } = settled);
      if (!tries.some(([, t]) => t === r)) continue;
    }
    await ask({ type: 'source', rate: r, channels: decoded.channels }, () => {}, decoded.channels.map((c) => c.buffer));
  }
  const r = await ask({ type: 'prepare', name: file.name, tries, budget, budgetFrom },
                      ({ stage, done, total }) => progress.show(`${label}: ${stage}`, 0.6 + 0.4 * (total > 0 ? done / total : 0)));
  if (r.error) return addError(card, r.error);
  card.title.append(element('span', 'arrow', ' → prepared '), element('span', 'output', r.preparedName));
  card.li.append(element('p', 'prepared summary mono', r.line));
  if (skipped.length) {
    card.li.append(element('p', 'note', `Not tried, as they would make more than the ${grouped(MAX_SAMPLES)} samples brimlet takes: ` +
      `${skipped.map(([m, hz]) => `${m} at ${grouped(hz)} Hz`).join(', ')}.`));
  }
  showStream(card, r, { wave: (i) => r.source[i] / 32767, prepared: r });
}

// --- wiring --------------------------------------------------------------------------------------

$('choose').addEventListener('click', () => $('files').click());
$('files').addEventListener('change', (e) => {
  takeFiles(e.target.files);
  e.target.value = '';
});

function takeFiles(list) {
  queue(Array.from(list, (file) => ({ file, prepare: false })));
}

// What was dropped: the files, and the files inside each folder (brimlet's own unit is a
// folder), read through the entries the browser gives for a drop.
async function dropped(data) {
  const entries = Array.from(data.items || [], (item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
  if (!entries.length) return Array.from(data.files);
  const files = [];
  const walk = async (entry) => {
    if (entry.isFile) {
      files.push(await new Promise((resolve, reject) => entry.file(resolve, reject)));
    } else if (entry.isDirectory) {
      const reader = entry.createReader();
      const inside = [];
      for (;;) {
        const some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!some.length) break;
        inside.push(...some);
      }
      inside.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      for (const e of inside) await walk(e);
    }
  };
  for (const entry of entries) await walk(entry);
  return files;
}

async function takeDrop(data) {
  // The entries must be asked for before the drop event ends.
  const files = await dropped(data);
  if (!files.length) {
    $('announce').textContent = 'Nothing to convert: the folder dropped holds no files.';
    return;
  }
  takeFiles(files);
}

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add('over'); });
}
for (const type of ['dragleave', 'drop']) {
  drop.addEventListener(type, () => drop.classList.remove('over'));
}
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  takeDrop(e.dataTransfer);
});
// A file dropped beside the zone is taken too, rather than opened by the browser.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => { e.preventDefault(); if (!drop.contains(e.target)) takeDrop(e.dataTransfer); });

$('zip').addEventListener('click', async () => {
  const zipButton = $('zip');
  zipButton.disabled = true;
  const box = $('zip-progress');
  box.hidden = false;
  try {
    // Copies: the cards keep their own.
    const entries = Object.entries(zipEntries()).map(([name, bytes]) => [name, bytes.slice()]);
    const { zip } = await ask({ type: 'zip', entries }, ({ done, total }) => {
      box.value = total > 0 ? done / total : 1;
    }, entries.map(([, b]) => b.buffer));
    save('brimlet-streams.zip', zip, 'application/zip');
  } catch (e) {
    if (!(e instanceof Cancelled)) $('announce').textContent = `The zip was not made: ${e.message}`;
  } finally {
    box.hidden = true;
    refreshToolbar();
  }
});
$('cancel').addEventListener('click', () => cancel());
$('clear').addEventListener('click', async () => {
  // Clear during a batch ends it first, so that no card of it comes after; and a fresh Worker
  // gives back the memory the last one's WebAssembly grew to, which it never shrinks by itself.
  if (busy) await cancel();
  else if (waiting.size === 0) restartWorker();
  stopPlaying();
  for (const card of cards) if (card.picture && card.picture.dispose) card.picture.dispose();
  cards.length = 0;
  $('results').replaceChildren();
  $('summary').replaceChildren();
  $('progress-box').hidden = true;
  refreshToolbar();
  // The focus goes where the next thing to do is, not to the page's body.
  $('choose').focus();
  $('announce').textContent = 'Cleared.';
});

// What the tests reach: the same code paths the controls use, never a second implementation.
window.brimletPage = {
  ready: readyPromise,
  get prepares() { return preparing !== null; },
  get methods() { return preparing ? preparing.methods : []; },
  cards,
  zipEntries,
  streamSource,
  renderedSamples,
  cancel,
  get busy() { return busy !== null; },
  LOW,
  HIGH,
};
