#include "methods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "bit_format.h"
#include "dense.h"
#include "edges.h"
#include "exact_math.h"
#include "filters.h"
#include "refine.h"

namespace brimlet::prepare {
namespace {

constexpr int COMPACT_RATES[] = {8000, 11025, 16000, 22050};
constexpr int HIFI_RATES[] = {32000, 44100, 64000, 96000};
constexpr int DENSE_RATES[] = {20000, 24000, 30000, 36000};

constexpr MethodInfo METHODS[] = {
    {Method::compact, "compact", 11025, COMPACT_RATES},
    {Method::dense, "dense", 30000, DENSE_RATES},
    {Method::hifi, "hifi", 64000, HIFI_RATES},
};

// Where a recording sounds, as a listener tells a pause: where its energy from 100 Hz to 4 kHz
// over `window_ms` is no more than `below_db` under the loudest such stretch, and, when the
// recording's own noise floor (the level its quietest tenth stays under) lies `heeded_below_db`
// under that, at least `above_floor_db` over the floor. Anything a one-bit loop plays is at least
// its own noise, so it plays only there. The window is the one centred on a sample, or, with
// `whole_window`, every window that holds the sample: a listener hears a stretch as a pause when
// it is quiet as a whole, and noise played in a few of its milliseconds (a word's quiet onset, the
// tail of its offset) is heard in that pause, not masked by the word beside it.
struct Sounding {
  double below_db, above_floor_db, heeded_below_db, window_ms;
  bool whole_window = false;
};
// About the span over which the ear sums a sound into one loudness, and a little more, so that
// no stretch heard as quiet holds any of the loop's noise.
constexpr Sounding HIFI_SOUNDING{35, 10, 30, 25, true};
constexpr Sounding COMPACT_SOUNDING{35, 10, 30, 5};
constexpr double HIFI_FADE_MS = 5;
constexpr double IDLE_RAMP_MS = 30;
constexpr double EDGE_REACH_MS = 3;
constexpr double EDGE_RAMP_MS = 150;
// hifi's loop: how far its noise may be amplified anywhere (a one-bit loop of this order stays
// stable up to about 2, and full-scale white noise already runs it away at 2.2; should a loud
// passage overload it, it starts again from rest, which also bounds its states), and where its
// in-band zeros lie.
constexpr double NOISE_GAIN_LIMIT = 1.8;
constexpr double ZERO_HZ = 2000, LOWEST_ZERO_HZ = 200;
// dense's loudness: a peak follower slow enough to leave a wave's shape alone, and how far below
// the loudest a passage is still raised.
constexpr double DENSE_RELEASE_MS = 60;
constexpr double DENSE_QUIETEST = 0.03;

// A signal held in memory, walked from its start.
class Held {
 public:
  explicit Held(std::span<const double> x) : x_(x) {}
  std::size_t size() const { return x_.size(); }
  class Walk {
   public:
    explicit Walk(std::span<const double> x) : x_(x) {}
    double next() { return x_[n_++]; }

   private:
    std::span<const double> x_;
    std::size_t n_ = 0;
  };
  Walk walk() const { return Walk(x_); }

 private:
  std::span<const double> x_;
};

// The recording through `f` (which passes no DC) from its first sample's value (see `filtered`),
// times `scale`: made afresh on each walk instead of held, since at a high rate a long recording
// in double is the most memory a method would take.
class Passed {
 public:
  Passed(std::span<const float> samples, const Filter& f, double scale)
      : samples_(samples), f_(f), before_(samples.empty() ? 0.0 : samples[0]), scale_(scale) {}
  std::size_t size() const { return samples_.size(); }
  class Walk {
   public:
    explicit Walk(const Passed& p) : p_(p), f_(p.f_) {}
    double next() { return f_.step(p_.samples_[n_++] - p_.before_) * p_.scale_; }

   private:
    const Passed& p_;
    Filter f_;
    std::size_t n_ = 0;
  };
  Walk walk() const { return Walk(*this); }

 private:
  std::span<const float> samples_;
  Filter f_;
  double before_, scale_;
};

// The band's energy over stretches of a signal that move on as they are asked for, their starts
// and ends never going back: a difference of running sums of the band's squares, the same sums
// from the same start whichever walk makes them, so that nothing of the length of the signal is
// held and any walk gives the same energies.
template <class Source>
class Stretches {
 public:
  Stretches(const Source& source, const Filter& band)
      : ahead_walk_(source.walk()), behind_walk_(source.walk()), lead_(band), trail_(band) {}
  // The energy of [first, end), divided by `width`.
  double over(std::size_t first, std::size_t end, std::size_t width) {
    for (; led_ < end; ++led_) {
      const double v = lead_.step(ahead_walk_.next());
      ahead_ += v * v;
    }
    for (; trailed_ < first; ++trailed_) {
      const double v = trail_.step(behind_walk_.next());
      behind_ += v * v;
    }
    return (ahead_ - behind_) / static_cast<double>(width);
  }

 private:
  typename Source::Walk ahead_walk_, behind_walk_;
  Filter lead_, trail_;
  double ahead_ = 0, behind_ = 0;  // the sums to the stretch's end and to its start
  std::size_t led_ = 0, trailed_ = 0;
};

// The windows a pause is judged over, one after another: with `whole`, the k-th window of
// `width` samples from sample k (ending at the signal's end at the latest; one window of the
// whole signal when none fits); otherwise the window of `width` samples centred on each sample.
template <class Source>
class Windows {
 public:
  Windows(const Source& source, const Filter& band, std::size_t width, bool whole)
      : source_(source), band_(band), width_(width), whole_(whole) {}
  std::size_t count() const {
    const std::size_t size = source_.size();
    return whole_ && size >= width_ ? size - width_ + 1 : whole_ ? 1 : size;
  }
  class Walk {
   public:
    explicit Walk(const Windows& w) : w_(w), stretches_(w.source_, w.band_) {}
    double next() {
      const std::size_t size = w_.source_.size(), k = k_++;
      if (w_.whole_) return stretches_.over(k, std::min(size, k + w_.width_), w_.width_);
      const std::size_t half = w_.width_ / 2;
      return stretches_.over(k >= half ? k - half : 0, std::min(size, k + half + 1), w_.width_);
    }

   private:
    const Windows& w_;
    Stretches<Source> stretches_;
    std::size_t k_ = 0;
  };

 private:
  const Source& source_;
  const Filter& band_;
  std::size_t width_;
  bool whole_;
};

// The `rank`-th smallest (from 0) of the windows' energies and the largest, without holding
// them: energies are never negative, so their bits order as they do, and each walk narrows the
// bits by sixteen, or, once few are left, keeps those few and picks among them.
template <class Source>
std::pair<double, double> ranked_and_loudest(const Windows<Source>& windows, std::size_t rank) {
  const auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  constexpr std::size_t FEW = 1 << 16;
  std::uint64_t prefix = 0, mask = 0;
  double loudest = 0;
  std::vector<std::size_t> counts(1 << 16);
  for (int shift = 48; shift >= 0; shift -= 16) {
    std::fill(counts.begin(), counts.end(), 0);
    typename Windows<Source>::Walk walk(windows);
    for (std::size_t k = 0; k < windows.count(); ++k) {
      const double e = walk.next();
      if (shift == 48) loudest = std::max(loudest, e);
      const std::uint64_t b = bits(e);
      if ((b & mask) == prefix) ++counts[(b >> shift) & 0xFFFF];
    }
    std::size_t bucket = 0;
    while (rank >= counts[bucket]) rank -= counts[bucket++];
    prefix |= static_cast<std::uint64_t>(bucket) << shift;
    mask |= std::uint64_t{0xFFFF} << shift;
    if (shift > 0 && counts[bucket] <= FEW) {
      std::vector<double> few;
      typename Windows<Source>::Walk again(windows);
      for (std::size_t k = 0; k < windows.count(); ++k) {
        const double e = again.next();
        if ((bits(e) & mask) == prefix) few.push_back(e);
      }
      std::nth_element(few.begin(), few.begin() + static_cast<std::ptrdiff_t>(rank), few.end());
      return {few[rank], loudest};
    }
  }
  double ranked;
  std::memcpy(&ranked, &prefix, sizeof ranked);
  return {ranked, loudest};
}

// The least energy that sounds, by `rule`, given the recording's loudest window and its floor.
double least_heard(double loudest, double floor, Sounding rule) {
  double least = loudest * power_down_by(rule.below_db);
  if (floor <= loudest * power_down_by(rule.heeded_below_db))
    least = std::max(least, floor * power_down_by(-rule.above_floor_db));
  return least;
}

template <class Source>
std::vector<std::uint8_t> sounding(const Source& x, int rate, Sounding rule) {
  std::vector<std::uint8_t> out(x.size(), 0);
  if (x.size() == 0) return out;
  const Filter band = butterworth_bandpass(2, 100, std::min(4000.0, 0.42 * rate), rate);
  const std::size_t width = rule.whole_window
                                ? std::max<std::size_t>(1, static_cast<std::size_t>(rule.window_ms / 1000 * rate))
                                : 2 * static_cast<std::size_t>(rule.window_ms / 2000 * rate) + 1;
  const Windows<Source> windows(x, band, width, rule.whole_window);
  const auto [floor, loudest] = ranked_and_loudest(windows, windows.count() / 10);
  const double least = least_heard(loudest, floor, rule);
  typename Windows<Source>::Walk walk(windows);
  if (!rule.whole_window) {
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double e = walk.next();
      out[n] = e > 0 && e >= least ? 1 : 0;
    }
    return out;
  }
  // A sample sounds when no window that holds it is quiet: windows n + 1 - width to n, of those
  // there are. They are met in order, so the last quiet one met is all there is to know.
  std::size_t quiet_before = 0;  // one past the last quiet window met; 0: none yet
  for (std::size_t n = 0; n < x.size(); ++n) {
    if (n < windows.count()) {
      const double e = walk.next();
      if (!(e > 0 && e >= least)) quiet_before = n + 1;
    }
    const std::size_t first = n + 1 >= width ? n + 1 - width : 0;
    out[n] = quiet_before > first ? 0 : 1;
  }
  return out;
}

// Whether each sample lies in a passage loud enough to play. A peak follower with a fall of
// `release_ms` opens the gate above `open_db` below the recording's loudest and closes it once it
// has stayed below `close_db` for `hold_ms`, so that a word's quiet end is not chopped and noise
// between words never opens it.
std::vector<std::uint8_t> gate(std::span<const double> x, int rate, double release_ms,
                               double open_db, double close_db, double hold_ms) {
  const double fall = exact::exp(-1000.0 / (release_ms * rate));
  // The follower runs twice, to its peak and then to the gate, rather than being held: a long
  // recording's envelope would take as much memory as the signal itself.
  double e = 0, peak = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    e = std::max(std::abs(x[n]), e * fall);
    peak = std::max(peak, e);
  }
  std::vector<std::uint8_t> open(x.size(), 0);
  if (peak <= 0) return open;
  const double opens = peak * amplitude_down_by(open_db), closes = peak * amplitude_down_by(close_db);
  const auto hold = static_cast<std::size_t>(hold_ms * rate / 1000);
  bool is_open = false;
  std::size_t quiet = 0;
  e = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    e = std::max(std::abs(x[n]), e * fall);
    if (e >= opens) is_open = true;
    quiet = e < closes ? quiet + 1 : 0;
    if (quiet > hold) is_open = false;
    open[n] = is_open ? 1 : 0;
  }
  return open;
}

// A gain that follows `open` in straight ramps of `fade_ms` inside each open stretch, so that
// nothing plays outside it and the signal neither starts nor stops as a step: at each sample the
// lesser of the ramp up from the last closed sample and the ramp down to the next. Asked sample
// after sample, it looks ahead for the next closed one as it goes instead of holding a gain for
// every sample.
class Faded {
 public:
  Faded(const std::vector<std::uint8_t>& open, int rate, double fade_ms) : open_(open) {
    // ramp_[d]: the gain d samples into a ramp, made step by step as a running ramp would be.
    const double step = 1000.0 / (fade_ms * rate);
    ramp_.push_back(0.0);
    while (ramp_.back() < 1.0) ramp_.push_back(std::min(1.0, ramp_.back() + step));
  }
  // Samples must be asked for in order.
  double at(std::size_t n) {
    if (!open_[n]) {
      last_closed_ = n + 1;
      return 0.0;
    }
    if (next_closed_ <= n) {
      next_closed_ = n;
      while (next_closed_ < open_.size() && open_[next_closed_]) ++next_closed_;
    }
    return std::min(ramped(n + 1 - last_closed_), ramped(next_closed_ - n));
  }

 private:
  double ramped(std::size_t d) const { return ramp_[std::min(d, ramp_.size() - 1)]; }
  const std::vector<std::uint8_t>& open_;
  std::vector<double> ramp_;
  std::size_t last_closed_ = 0;  // one past the last closed sample met
  std::size_t next_closed_ = 0;  // the next closed sample (or the end) at or after the last asked
};

// Through `f`, which passes no DC (the methods' filters are high- and band-passes), as though the
// recording had stood at its first sample for ever before it: a recording that starts away from
// zero, or never moves, would otherwise begin with the filter's step response, which plays as a
// buzz. For such a filter that is the same as taking the first sample off every sample.
std::vector<double> filtered(const Filter& f, std::span<const float> samples) {
  std::vector<double> y(samples.size());
  const Passed through(samples, f, 1.0);
  auto walk = through.walk();
  for (double& v : y) v = walk.next();
  return y;
}

// Below this the filtered signal is silence, whatever its shape: less than a third of the
// smallest step of a 16-bit recording, where a resampler's ripple on a constant input lies. The
// methods scale what they play to the loudest sample, so without a floor they would play that.
constexpr double SILENCE = 1e-5;

// Speech survives being cut down to its zero crossings: it stays intelligible and its formants
// stay where they were, provided the crossings are those of the band that carries it, without the
// hum below and the hiss above, which would only add toggles, and bytes. A little hysteresis,
// scaled by the passage's own loudness, keeps noise riding on a slow wave from toggling the pin.
//
// Clipped, every passage plays equally loud, and loudness is most of what changes from one moment
// of speech to the next. Two things give it back without adding a toggle: a quieter passage plays
// only some of its positive half-waves, picked by error diffusion so that their share follows the
// passage's loudness (and a quiet passage costs fewer bytes), and a half-wave's pulse is cut short
// in proportion to it, down to one sample. The pulses are short (2 ms at the loudest) and every
// half-wave plays from a quarter of the loudest up: a short pulse's energy lies more evenly over
// the band than a long one's, so the refinement has every band to shape, not only the lowest. A
// passage 26 dB under the loudest plays nothing of itself; the refinement adds what it needs.
std::vector<std::uint8_t> compact_levels(std::span<const float> samples, int rate) {
  const Filter band = butterworth_highpass(2, 100, rate)
                          .followed_by(butterworth_lowpass(2, std::min(3400.0, 0.42 * rate), rate));
  const std::vector<double> x = filtered(band, samples);
  constexpr double CLOSE_DB = 46;
  std::vector<std::uint8_t> open = gate(x, rate, 15, 40, CLOSE_DB, 60);
  const std::vector<std::uint8_t> audible = sounding(Held(x), rate, COMPACT_SOUNDING);
  for (std::size_t n = 0; n < open.size(); ++n) open[n] = open[n] && audible[n];
  const double fall = exact::exp(-1000.0 / (15.0 * rate));
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::vector<std::uint8_t> level(x.size(), 0);
  if (peak <= SILENCE) return level;
  const double longest_pulse = 0.002 * rate;
  constexpr double FULL_SHARE_AT = 0.25, QUIETEST = 0.05;
  enum { LOW, PULSE, AFTER } state = LOW;  // AFTER: low until the wave next goes below
  double e = 0, owed = 0;
  std::size_t pulse = 0, pulse_length = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    e = std::max(std::abs(x[n]), e * fall);
    const double loudness = e / peak, margin = 0.05 * e;
    if (!open[n]) {
      state = LOW;
    } else if (state == LOW && x[n] > margin && loudness >= QUIETEST) {
      owed += std::min(1.0, loudness / FULL_SHARE_AT);
      state = AFTER;
      if (owed >= 1) {
        owed -= 1;
        state = PULSE;
        pulse = 0;
        pulse_length = static_cast<std::size_t>(std::max(1.0, loudness * longest_pulse));
      }
    } else if (x[n] < -margin) {
      state = LOW;
    }
    if (state == PULSE && pulse++ >= pulse_length) state = AFTER;
    level[n] = state == PULSE ? 1 : 0;
  }
  // The refinement may change only what lies where the band itself sounds, to within a couple of
  // milliseconds. The figure's frames are 20 ms long and its bands ring on past the end of a sound,
  // so it would otherwise buy a better figure with clicks in the silence after a word.
  std::vector<std::uint8_t> sounding(x.size(), 0);
  const double quick = exact::exp(-1000.0 / (2.0 * rate)), heard = peak * amplitude_down_by(CLOSE_DB);
  double q = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    q = std::max(std::abs(x[n]), q * quick);
    sounding[n] = open[n] && q >= heard ? 1 : 0;
  }
  // The refinement's time goes with the samples it refines, and a board's tries at its highest
  // rates take most of it. At the default rate and below there is time for twice the passes, and
  // the later ones still find moves all over the recording.
  Refining how;
  how.passes = rate <= 11025 ? 6 : 3;
  refine(samples, rate, level, sounding, how);
  ease_pause_edges(level, rate);
  return level;
}

struct NoiseShape {
  std::vector<double> num, den;
};

// The largest gain of N(z)/D(z) on the unit circle.
double largest_gain(const std::vector<double>& n, const std::vector<double>& d) {
  double largest = 0;
  for (int k = 0; k <= 512; ++k) {
    const double w = exact::PI * k / 512;
    double nr = 0, ni = 0, dr = 0, di = 0;
    for (std::size_t i = 0; i < n.size(); ++i) {
      const double c = exact::cos(w * static_cast<double>(i)), s = exact::sin(w * static_cast<double>(i));
      nr += n[i] * c;
      ni -= n[i] * s;
      dr += d[i] * c;
      di -= d[i] * s;
    }
    largest = std::max(largest, std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di)));
  }
  return largest;
}

// The loop's noise-shaping filter N(z)/D(z) at `rate`: two zeros at DC and a pair on the unit
// circle at ZERO_HZ, where the band the ear and the measures weigh most lies (at a low rate the
// 4 kHz octave's noise costs more than the lowest octave's gains; at a high one a notch at 2 kHz
// takes the noise out of the whole band), over the poles of the Butterworth high-pass whose
// cut-off is the highest at which the noise is nowhere amplified by more than NOISE_GAIN_LIMIT.
// The gain out of band grows with the cut-off, so halving the interval finds it. Zeros off DC
// lift the gain just below them, which the poles can hold down only while the zeros sit low
// enough for the rate: where no cut-off meets the limit, the pair moves down an octave, and at
// the last to DC, where every cut-off near zero does.
NoiseShape noise_shape(int rate) {
  NoiseShape s;
  for (double zero_hz = ZERO_HZ;; zero_hz /= 2) {
    const bool at_dc = zero_hz < LOWEST_ZERO_HZ;
    const double c = at_dc ? 1.0 : exact::cos(2 * exact::PI * zero_hz / rate);
    s.num = {1, -2 - 2 * c, 2 + 4 * c, -2 - 2 * c, 1};
    double low = 0, high = 0.5;
    for (int k = 0; k < 60; ++k) {
      const double mid = (low + high) / 2;
      (largest_gain(s.num, butterworth_highpass_poles(4, mid)) <= NOISE_GAIN_LIMIT ? low : high) = mid;
    }
    s.den = butterworth_highpass_poles(4, low);
    if (at_dc || (low > 0 && largest_gain(s.num, s.den) <= NOISE_GAIN_LIMIT)) return s;
  }
}

// Pulse-density modulation: the pin's density of highs follows the signal, and the error of each
// one-bit decision is fed back through a filter that pushes its noise out of the band where the
// ear and the figure listen, up towards half the rate, where the speaker and the ear do the
// low-pass. Four zeros (two at DC, two in the band) and four poles give a steep wall at the modest
// ratios of a microcontroller's rates; the poles are a Butterworth high-pass's, placed so that the
// noise is amplified by NOISE_GAIN_LIMIT at most out of band (noise_shape).
std::vector<std::uint8_t> hifi_levels(std::span<const float> samples, int rate) {
  const Filter dc = butterworth_highpass(1, 20, rate);
  const Passed raw(samples, dc, 1.0);
  double peak = 0;
  auto through = raw.walk();
  for (std::size_t n = 0; n < samples.size(); ++n) peak = std::max(peak, std::abs(through.next()));
  std::vector<std::uint8_t> level(samples.size(), 0);
  if (peak <= SILENCE) return level;
  constexpr double LOUDEST = 0.55;
  const Passed x(samples, dc, LOUDEST / peak);
  const std::vector<std::uint8_t> open = sounding(x, rate, HIFI_SOUNDING);
  Faded gain(open, rate, HIFI_FADE_MS);
  // The pin rests low before the stream and after it, and going from rest to half density is
  // heard however it is made: as a step, or as the sparse pulses on the way. So the pin rests
  // until the recording first sounds and from the moment it last does, where the sound masks the
  // change, and makes it there as a raised-cosine rise of its density over IDLE_RAMP_MS (a
  // first-order loop, which stays stable at any density, playing the sound on the rising
  // density), so that it is no thump either. The rise lies inside a sound at least as long as it:
  // a sound shorter than that before the first long one or after the last (a lone click, a
  // stop's release) is left out, since the rise around it would play in the quiet beside it.
  // Where one is left out, the quiet between it and the long sound is a pause a listener hears,
  // and a 30 ms rise at its edge would thump in it: there the density changes over up to
  // EDGE_RAMP_MS, most of it inside the long sound, and is flat where it meets the pause. (Not
  // everywhere: the longer the change, the more of the sound's first or last moments play softly.)
  const auto ramp = static_cast<std::size_t>(IDLE_RAMP_MS * rate / 1000);
  std::size_t first = x.size(), last = 0, first_length = 0, last_length = 0;
  bool before = false, after = false;  // a sound left out before the first long one, after the last
  for (std::size_t n = 0, start = 0; n < x.size(); ++n) {
    if (!open[n]) continue;
    if (n == 0 || !open[n - 1]) start = n;
    if (n + 1 < x.size() && open[n + 1]) continue;
    const std::size_t length = n - start + 1;
    if (length < ramp) {
      (first == x.size() ? before : after) = true;
      continue;
    }
    if (first == x.size()) {
      first = start;
      first_length = length;
    }
    last = n;
    last_length = length;
    after = false;
  }
  // With no sound long enough for the rise, the pin rests throughout.
  if (first > last) return level;
  const auto long_ramp = static_cast<std::size_t>(EDGE_RAMP_MS * rate / 1000);
  const std::size_t rise_n = before ? std::min(long_ramp, first_length) : ramp;
  const std::size_t fall_n = after ? std::min(long_ramp, last_length) : ramp;
  const auto rise = [&](std::size_t n) {
    if (n < first || n > last) return 0.0;
    const auto eased = [](std::size_t in, std::size_t length) {
      return in >= length ? 1.0 : 0.5 - 0.5 * exact::cos(exact::PI * static_cast<double>(in) / static_cast<double>(length));
    };
    return std::min(eased(n - first, rise_n), eased(last - n, fall_n));
  };
  // Below half density the loop plays the sound only as far as its density stands above rest,
  // so the sound is scaled there to what it can play: to its own loudness nearby rather than the
  // recording's loudest, since a word's tail, where the density falls, is mostly quiet. The
  // loudness is taken, in one walk, over the rise [first, rise_end) and the fall [fall_from, last].
  const std::size_t rise_end = std::min(last + 1, first + rise_n);
  const std::size_t fall_from = std::max(rise_end, last + 1 >= fall_n ? last + 1 - fall_n : 0);
  std::vector<double> rise_loud(rise_end - first), fall_loud(last + 1 - fall_from);
  {
    Faded g(open, rate, HIFI_FADE_MS);
    auto w = x.walk();
    for (std::size_t n = 0; n <= last; ++n) {
      const double v = std::abs(w.next() * g.at(n));
      if (n >= first && n < rise_end) rise_loud[n - first] = v;
      if (n >= fall_from) fall_loud[n - fall_from] = v;
    }
  }
  const auto reach = static_cast<std::size_t>(EDGE_REACH_MS * rate / 1000) + 1;
  const auto loudest_near = [reach](std::vector<double>& a) {
    const std::vector<double> at(a);
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::size_t lo = i >= reach ? i - reach : 0, hi = std::min(at.size(), i + reach + 1);
      a[i] = *std::max_element(at.begin() + static_cast<std::ptrdiff_t>(lo), at.begin() + static_cast<std::ptrdiff_t>(hi));
    }
  };
  loudest_near(rise_loud);
  loudest_near(fall_loud);
  const auto loud_at = [&](std::size_t n) {
    if (n >= first && n < rise_end) return rise_loud[n - first];
    if (n >= fall_from && n <= last) return fall_loud[n - fall_from];
    return LOUDEST;
  };
  double e1 = 0;

  const auto [num, den] = noise_shape(rate);
  constexpr std::size_t ORDER = 4;
  double feed[ORDER + 1];
  for (std::size_t k = 1; k <= ORDER; ++k) feed[k] = num[k] - den[k];
  double q[ORDER + 1] = {}, f[ORDER + 1] = {};  // q[k], f[k]: k samples ago
  auto walk = x.walk();
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double xn = walk.next();
    const double g = gain.at(n);
    const double r = rise(n);
    if (r < 1) {
      // The sound rides on the rising density at full loudness as soon as the loop's input
      // stays within its range for it, -1 to 1.
      const double loud = loud_at(n);
      const double v = xn * g * (loud > r ? r / loud : 1.0) + (r - 1);
      const double y = v + e1 >= 0 ? 1.0 : -1.0;
      e1 = v + e1 - y;
      level[n] = y > 0 ? 1 : 0;
      continue;
    }
    if (g <= 0) {
      // Closed: the loop rests, and the pin idles at the density it plays silence with, half,
      // toggling at half the rate, above anything a speaker passes.
      std::fill(q, q + ORDER + 1, 0.0);
      std::fill(f, f + ORDER + 1, 0.0);
      level[n] = n % 2 ? 1 : 0;
      continue;
    }
    double shaped = 0;
    for (std::size_t k = 1; k <= ORDER; ++k) shaped += feed[k] * q[k] - den[k] * f[k];
    const double u = xn * g + shaped;
    const bool high_now = u >= 0;
    double error = (high_now ? 1.0 : -1.0) - u;
    if (std::abs(u) > 4) {
      // Overloaded: the loop starts again from rest.
      std::fill(q, q + ORDER + 1, 0.0);
      std::fill(f, f + ORDER + 1, 0.0);
      shaped = 0;
      error = 0;
    }
    for (std::size_t k = ORDER; k > 1; --k) {
      q[k] = q[k - 1];
      f[k] = f[k - 1];
    }
    q[1] = error;
    f[1] = shaped;
    level[n] = high_now ? 1 : 0;
  }
  return level;
}

}  // namespace

std::vector<double> dense_target(std::span<const float> samples, int rate, const DenseShape& shape) {
  const Filter band = butterworth_highpass(2, 100, rate)
                          .followed_by(butterworth_lowpass(2, std::min(4000.0, 0.42 * rate), rate));
  std::vector<double> x = filtered(band, samples);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  if (peak <= SILENCE) return std::vector<double>(x.size(), 0.0);
  const std::vector<std::uint8_t> open = sounding(Held(x), rate, COMPACT_SOUNDING);
  Faded gain(open, rate, HIFI_FADE_MS);
  const double fall = exact::exp(-1000.0 / (DENSE_RELEASE_MS * rate));
  double e = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    e = std::max(std::abs(x[n]), e * fall);
    const double loudness = std::max(e / peak, DENSE_QUIETEST);
    x[n] = shape.amplitude * gain.at(n) * x[n] / peak * exact::exp(-shape.compression * exact::log(loudness));
  }
  return x;
}

std::span<const MethodInfo> methods() { return METHODS; }

const MethodInfo& info(Method method) {
  for (const MethodInfo& m : METHODS)
    if (m.method == method) return m;
  return METHODS[0];
}

std::optional<Method> method_named(std::string_view name) {
  for (const MethodInfo& m : METHODS)
    if (name == m.name) return m.method;
  return std::nullopt;
}

std::vector<std::uint8_t> levels(Method method, std::span<const float> samples, int rate) {
  switch (method) {
    case Method::compact: return compact_levels(samples, rate);
    case Method::dense: return dense_search(dense_target(samples, rate, DENSE_SHAPE), rate, dense_settings(rate));
    case Method::hifi: break;
  }
  return hifi_levels(samples, rate);
}

namespace {

// Levels into the values that play them, in place: a long recording at a high rate has millions
// of samples, and each value needs only the level before it and the value before it.
void into_sample_values(std::vector<std::uint8_t>& v) {
  std::uint32_t run = 0;  // samples so far of the current value
  std::uint8_t before = 0;  // the level of the sample before
  for (std::size_t n = 0; n < v.size(); ++n) {
    const std::uint8_t level = v[n];
    const std::uint8_t first = level ? 0xFF : 0x80, second = level ? 0xFE : 0x00;
    if (n == 0 || level != before) {
      v[n] = first;
      run = 1;
    } else if (run == MAX_RUN) {
      v[n] = v[n - 1] == first ? second : first;
      run = 1;
    } else {
      v[n] = v[n - 1];
      ++run;
    }
    before = level;
  }
}

}  // namespace

std::vector<std::uint8_t> sample_values(std::span<const std::uint8_t> levels) {
  std::vector<std::uint8_t> out(levels.begin(), levels.end());
  into_sample_values(out);
  return out;
}

std::vector<std::uint8_t> prepare_samples(Method method, std::span<const float> samples, int rate) {
  std::vector<std::uint8_t> v = levels(method, samples, rate);
  into_sample_values(v);
  return v;
}

}  // namespace brimlet::prepare
