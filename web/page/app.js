// The page: files in, one card per file out. The work runs in worker.js; this side reads the
// choices, decodes what the browser decodes, plays, draws and hands out the downloads.
import { zipSync } from './fflate.js';
import { Picture, LOW, HIGH } from './picture.js';
import { addPlayOn } from './play_on.js';

const $ = (id) => document.getElementById(id);

// --- the Worker and its messages ---------------------------------------------------------------

const worker = new Worker('worker.js');
const waiting = new Map();
let nextId = 1;
let workerReady;
const readyPromise = new Promise((resolve, reject) => { workerReady = { resolve, reject }; });

worker.onmessage = ({ data }) => {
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
};

// Sends one job; progress messages go to onProgress until its result or failure arrives.
function ask(message, onProgress = () => {}, transfer = []) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, onProgress });
    worker.postMessage({ ...message, id }, transfer);
  });
}

// --- progress ------------------------------------------------------------------------------------

const progress = {
  total: 0,
  done: 0,
  begin(total) {
    this.total = total;
    this.done = 0;
    $('progress-box').hidden = false;
    this.show('Starting', 0);
  },
  show(label, fraction) {
    $('progress-label').textContent = label;
    $('progress').value = this.total > 0 ? Math.min(1, (this.done + fraction) / this.total) : 1;
  },
  step() { this.done += 1; },
  end(label) {
    this.done = this.total;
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

function newCard(file) {
  const li = element('li', 'card');
  const title = element('h3');
  title.append(element('span', 'input', file.name));
  li.append(title);
  $('results').append(li);
  const card = { file, li, title, downloads: [], stream: null };
  cards.push(card);
  refreshToolbar();
  return card;
}

function addError(card, text) {
  card.li.append(element('p', 'error', text));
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
  card.summary = element('p', 'summary mono', r.summary || '');
  card.li.append(card.summary);

  card.stream = r.stream;
  card.name = r.outputName;
  card.playRate = r.rate;
  if (!r.rate) askRate(card);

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
  card.playNote = element('p', 'note', playRateText(card));
  card.li.append(card.playNote);
  addPlayOn(card, { ask, save, element, button }).catch((e) => addError(card, `Make it play on…: ${e.message}`));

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

function playRateText(card) {
  return card.playRate ? `Plays at ${grouped(card.playRate)} Hz, as brimlet-preview plays it.` : '';
}

// A recording whose header says no rate: the stream plays at the rate given here.
function askRate(card) {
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
  card.summary.textContent = `No sample rate: the recording's header does not say it. Give the rate it was made at.`;
}

// --- the road of each file -----------------------------------------------------------------------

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

async function convertFile(file, index, count) {
  const card = newCard(file);
  const label = `File ${index + 1} of ${count}: ${file.name}`;
  // Reading is most of the time a file takes; converting the rest.
  const onProgress = ({ stage, done, total }) => {
    const part = total > 0 ? done / total : 0;
    progress.show(`${label}: ${stage}`, stage === 'reading' ? 0.8 * part : 0.8 + 0.2 * part);
  };
  const r = await ask({ type: 'convert', file }, onProgress);
  const prepareIt = !r.taken || (r.stream && !r.expected && preparing && $('prepare-wav').checked);
  if (prepareIt && file.size > DECODE_LIMIT) return addError(card, tooLarge(file));
  if (prepareIt && preparing) {
    try {
      return await prepareFile(card, file, label);
    } catch (e) {
      if (e instanceof Refused) return addError(card, e.message);
      throw e;
    }
  }
  if (!r.taken) {
    progress.show(`${label}: decoding`, 0.1);
    try {
      await decode(file, 44100);
    } catch (e) {
      if (e instanceof Refused) return addError(card, e.message);
      throw e;
    }
    addError(card, `${file.name}: brimlet takes only files whose name ends in .wav.`);
    return;
  }
  if (r.error) {
    card.title.append(element('span', 'arrow', ' → '), element('span', 'output', r.outputName));
    addError(card, r.error);
    card.li.append(element('p', 'note', `brimlet stops here; the page goes on with the other files. No ${r.outputName} is made.`));
    return;
  }
  showStream(card, r);
}

async function takeFiles(list) {
  const files = Array.from(list);
  if (!files.length) return;
  stopPlaying();
  await readyPromise;
  progress.begin(files.length);
  for (let k = 0; k < files.length; ++k) {
    try {
      await convertFile(files[k], k, files.length);
    } catch (e) {
      addError(cards[cards.length - 1], `${files[k].name}: ${e.message}`);
    }
    progress.step();
  }
  progress.end(`Done: ${files.length} file${files.length === 1 ? '' : 's'}`);
  refreshToolbar();
}

// --- brimlet-prepare's choices --------------------------------------------------------------------

let preparing = null; // { methods, boards } once the Worker says the page has them

// What each method suits, as brimlet-prepare's help says it.
const METHOD_USES = { compact: 'speech and effects, few bytes', hifi: 'music, many bytes' };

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

// A recording through brimlet-prepare's methods, then brimlet's road.
async function prepareFile(card, file, label) {
  const onProgress = ({ stage, done, total }) =>
    progress.show(`${label}: ${stage}`, 0.6 * (total > 0 ? done / total : 0));
  const { method, rate, budget, budgetFrom } = choices();
  const plan = await ask({ type: 'plan', file, method, rate, budget }, onProgress);
  const decoded = {};
  const transfer = [];
  for (const [, r] of plan.tries) {
    if (r === plan.wavRate || decoded[r]) continue;
    progress.show(`${label}: decoding at ${grouped(r)} Hz`, 0.6);
    decoded[r] = (await decode(file, r)).channels;
    transfer.push(...decoded[r].map((c) => c.buffer));
  }
  const r = await ask({ type: 'prepare', file, tries: plan.tries, decoded, budget, budgetFrom },
                      ({ stage, done, total }) => progress.show(`${label}: ${stage}`, 0.7 + 0.3 * (total > 0 ? done / total : 0)),
                      transfer);
  if (r.error) return addError(card, r.error);
  card.title.append(element('span', 'arrow', ' → prepared '), element('span', 'output', r.preparedName));
  card.li.append(element('p', 'prepared summary mono', r.line));
  showStream(card, r, { wave: (i) => r.source[i], prepared: r });
}

// --- wiring --------------------------------------------------------------------------------------

$('choose').addEventListener('click', () => $('files').click());
$('files').addEventListener('change', (e) => {
  takeFiles(e.target.files);
  e.target.value = '';
});

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (e) => { e.preventDefault(); drop.classList.add('over'); });
}
for (const type of ['dragleave', 'drop']) {
  drop.addEventListener(type, () => drop.classList.remove('over'));
}
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  takeFiles(e.dataTransfer.files);
});
// A file dropped beside the zone is taken too, rather than opened by the browser.
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => { e.preventDefault(); if (!drop.contains(e.target)) takeFiles(e.dataTransfer.files); });

$('zip').addEventListener('click', () => save('brimlet-streams.zip', zipSync(zipEntries()), 'application/zip'));
$('clear').addEventListener('click', () => {
  stopPlaying();
  cards.length = 0;
  $('results').replaceChildren();
  $('progress-box').hidden = true;
  refreshToolbar();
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
  LOW,
  HIGH,
};
