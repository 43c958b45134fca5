// The picture of one stream: the recording's waveform, the pin's level over it, and the stretches
// the player skips (a run longer than a record carries) shaded. Zoomed by buttons, the wheel or
// the keyboard, moved along by a slider.

const LOW = 0;
const HIGH = 1;
const CUT = 2;

function css(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function seconds(samples, rate) {
  const s = samples / rate;
  if (s === 0) return '0 s';
  return s >= 10 ? `${s.toFixed(1)} s` : s >= 1 ? `${s.toFixed(2)} s` : `${(s * 1000).toFixed(s < 0.01 ? 2 : 0)} ms`;
}

export class Picture {
  // wave(i) gives sample i of the recording, about -1 to 1; pin holds LOW, HIGH or CUT per sample.
  constructor(container, { length, wave, pin, rate, label }) {
    this.length = Math.max(1, length);
    this.wave = wave;
    this.pin = pin;
    this.rate = rate > 0 ? rate : 0;
    this.start = 0;
    this.span = this.length; // samples across the canvas
    this.playhead = null;    // the recording sample being played, when it plays
    this.base = document.createElement('canvas');
    // Where the player skips: the cut stretches, as [start, end) pairs along the recording.
    this.cuts = [];
    for (let i = 0; i < length;) {
      if (pin[i] !== CUT) { ++i; continue; }
      const from = i;
      while (i < length && pin[i] === CUT) ++i;
      this.cuts.push([from, i]);
    }

    container.classList.add('picture');
    this.canvas = document.createElement('canvas');
    this.canvas.setAttribute('role', 'img');
    this.canvas.setAttribute('aria-label', label);
    container.append(this.canvas);

    const view = document.createElement('div');
    view.className = 'view';
    this.zoomIn = button('Zoom in', () => this.zoom(0.5));
    this.zoomOut = button('Zoom out', () => this.zoom(2));
    this.whole = button('Whole', () => { this.span = this.length; this.start = 0; this.changed(); });
    this.slider = document.createElement('input');
    this.slider.type = 'range';
    this.slider.min = '0';
    this.slider.max = '1000';
    this.slider.value = '0';
    this.slider.setAttribute('aria-label', `Position in ${label}`);
    this.slider.addEventListener('input', () => {
      this.start = Math.round((Number(this.slider.value) / 1000) * (this.length - this.span));
      this.draw();
    });
    view.append(this.zoomIn, this.zoomOut, this.whole, this.slider);
    container.append(view);

    const legend = document.createElement('p');
    legend.className = 'legend';
    legend.innerHTML = '<span><span class="swatch wave"></span>recording</span>' +
      '<span><span class="swatch pin"></span>pin level</span>' +
      '<span><span class="swatch cut"></span>cut: not played</span>';
    this.where = document.createElement('span');
    legend.append(this.where);
    container.append(legend);

    this.canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      const box = this.canvas.getBoundingClientRect();
      this.zoom(e.deltaY < 0 ? 0.5 : 2, (e.clientX - box.left) / box.width);
    }, { passive: false });
    this.resizer = new ResizeObserver(() => this.draw());
    this.resizer.observe(this.canvas);
    this.changed();
  }

  // Scales the span by `factor` about the point `at` (0 to 1 across the canvas).
  // Lets go of the canvas, whose observer would otherwise keep the card and its samples alive.
  dispose() {
    this.resizer.disconnect();
  }

  zoom(factor, at = 0.5) {
    const centre = this.start + this.span * at;
    this.span = Math.min(this.length, Math.max(16, Math.round(this.span * factor)));
    this.start = Math.round(Math.min(Math.max(0, centre - this.span * at), this.length - this.span));
    this.changed();
  }

  changed() {
    const room = this.length - this.span;
    this.slider.value = room > 0 ? String(Math.round((this.start / room) * 1000)) : '0';
    this.slider.disabled = room <= 0;
    this.zoomOut.disabled = this.span >= this.length;
    this.whole.disabled = this.span >= this.length;
    this.zoomIn.disabled = this.span <= 16;
    this.draw();
  }

  // The recording sample the player reaches after `played` sample periods: the cut stretches
  // before it take no time.
  recordingAt(played) {
    let at = played;
    for (const [from, to] of this.cuts) {
      if (from > at) break;
      at += to - from;
    }
    return Math.min(at, this.length);
  }

  // Marks where the player is, or nothing once it stops.
  showPlayed(played) {
    this.playhead = played === null ? null : this.recordingAt(played);
    this.paint();
  }

  paint() {
    const g = this.canvas.getContext('2d');
    g.clearRect(0, 0, this.canvas.width, this.canvas.height);
    g.drawImage(this.base, 0, 0);
    if (this.playhead === null) return;
    const x = ((this.playhead - this.start) / this.span) * this.canvas.width;
    if (x < 0 || x > this.canvas.width) return;
    g.fillStyle = css('--ink');
    g.fillRect(Math.round(x), 0, Math.max(1, window.devicePixelRatio || 1), this.canvas.height);
  }

  draw() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(this.canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.base.width = width;
    this.base.height = height;
    const g = this.base.getContext('2d');
    g.clearRect(0, 0, width, height);

    const mid = height * 0.55;
    const amp = height * 0.4;
    const pinHigh = height * 0.12;
    const pinLow = height * 0.3;
    const perPixel = this.span / width;

    const waveColour = css('--wave');
    const pinColour = css('--pin');
    const cutColour = css('--cut');
    const cutTint = css('--cut-tint');
    // A light tint keeps the wave readable over a cut stretch; the solid band along its foot is
    // what stands out (3:1) against the canvas.
    const band = Math.round(6 * ratio);

    let lastPinY = null;
    g.lineWidth = Math.max(1, ratio);
    for (let x = 0; x < width; ++x) {
      const a = Math.floor(this.start + x * perPixel);
      const b = Math.max(a + 1, Math.floor(this.start + (x + 1) * perPixel));
      if (a >= this.length) break;
      let lo = Infinity, hi = -Infinity, high = false, low = false, cut = false;
      for (let i = a; i < b && i < this.length; ++i) {
        const v = this.wave(i);
        if (v < lo) lo = v;
        if (v > hi) hi = v;
        const p = this.pin[i];
        if (p === HIGH) high = true; else if (p === LOW) low = true; else cut = true;
      }
      if (cut) {
        g.fillStyle = cutTint;
        g.fillRect(x, 0, 1, height - band);
        g.fillStyle = cutColour;
        g.fillRect(x, height - band, 1, band);
      }
      g.fillStyle = waveColour;
      const top = mid - hi * amp;
      const bottom = mid - lo * amp;
      g.fillRect(x, top, 1, Math.max(ratio, bottom - top));

      g.fillStyle = pinColour;
      if (high && low) {
        g.fillRect(x, pinHigh, 1, pinLow - pinHigh);
        lastPinY = null;
      } else if (high || low) {
        const y = high ? pinHigh : pinLow;
        if (lastPinY !== null && lastPinY !== y) g.fillRect(x, pinHigh, ratio, pinLow - pinHigh);
        g.fillRect(x, y - ratio, 1, 2 * ratio);
        lastPinY = y;
      } else {
        lastPinY = null;
      }
    }

    this.paint();
    const rate = this.rate;
    this.where.textContent = rate
      ? `${seconds(this.start, rate)} to ${seconds(this.start + this.span, rate)} of ${seconds(this.length, rate)}`
      : `samples ${this.start.toLocaleString('en')} to ${(this.start + this.span).toLocaleString('en')}`;
  }
}

function button(text, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', action);
  return b;
}

export { LOW, HIGH, CUT };
