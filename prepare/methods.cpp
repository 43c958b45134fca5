#include "methods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "bit_format.h"
#include "dense.h"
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
// dense's loudness: a peak follower slow enough to leave a wave's shape alone, and how far below
// the loudest a passage is still raised.
constexpr double DENSE_RELEASE_MS = 60;
constexpr double DENSE_QUIETEST = 0.03;

// The energy of the band in successive windows of `width` samples (the k-th from sample k, ending
// at the recording's end at the latest; one window of the whole recording when none fits),
// made afresh on each walk rather than held: a long recording at a high rate has millions of
// windows, and a walk is two runs of one filter. Each is a difference of running sums of the
// band's squares, the same sums from the same start whichever walk makes them.
class Windows {
 public:
  Windows(std::span<const double> x, const Filter& band, std::size_t width)
      : x_(x), band_(band), width_(width), count_(x.size() >= width ? x.size() - width + 1 : 1) {}
  std::size_t count() const { return count_; }

  class Walk {
   public:
    explicit Walk(const Windows& w) : w_(w), lead_(w.band_), trail_(w.band_) {}
    double next() {
      const std::size_t end = std::min(w_.x_.size(), k_ + w_.width_);
      for (; led_ < end; ++led_) {
        const double v = lead_.step(w_.x_[led_]);
        ahead_ += v * v;
      }
      const double energy = (ahead_ - behind_) / static_cast<double>(w_.width_);
      const double v = trail_.step(w_.x_[k_++]);
      behind_ += v * v;
      return energy;
    }

   private:
    const Windows& w_;
    Filter lead_, trail_;
    double ahead_ = 0, behind_ = 0;  // the sums to the window's end and to its start
    std::size_t led_ = 0, k_ = 0;
  };

 private:
  std::span<const double> x_;
  const Filter& band_;
  std::size_t width_, count_;
};

// The `rank`-th smallest (from 0) of the windows' energies and the largest, without holding
// them: energies are never negative, so their bits order as they do, and each walk narrows the
// bits by sixteen, or, once few are left, keeps those few and picks among them.
std::pair<double, double> ranked_and_loudest(const Windows& windows, std::size_t rank) {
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
    Windows::Walk walk(windows);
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
      Windows::Walk again(windows);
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

std::vector<std::uint8_t> sounding(std::span<const double> x, int rate, Sounding rule) {
  std::vector<std::uint8_t> out(x.size(), 0);
  if (x.empty()) return out;
  const Filter band = butterworth_bandpass(2, 100, std::min(4000.0, 0.42 * rate), rate);
  if (rule.whole_window) {
    const std::size_t width = std::max<std::size_t>(1, static_cast<std::size_t>(rule.window_ms / 1000 * rate));
    const Windows windows(x, band, width);
    const auto [floor, loudest] = ranked_and_loudest(windows, windows.count() / 10);
    const double least = least_heard(loudest, floor, rule);
    // A sample sounds when no window that holds it is quiet: windows n + 1 - width to n, of
    // those there are. They are met in order, so the last quiet one met is all there is to know.
    Windows::Walk walk(windows);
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
  Filter f = band;
  std::vector<double> power(x.size() + 1, 0.0);  // running sum of the band's squares
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double v = f.step(x[n]);
    power[n + 1] = power[n] + v * v;
  }
  // local[n]: the energy of the window centred on sample n.
  const auto half = static_cast<std::size_t>(rule.window_ms / 2000 * rate);
  std::vector<double> local(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    const std::size_t first = n >= half ? n - half : 0, end = std::min(x.size(), n + half + 1);
    local[n] = (power[end] - power[first]) / static_cast<double>(2 * half + 1);
  }
  double loudest = 0;
  for (double p : local) loudest = std::max(loudest, p);
  std::vector<double> sorted(local);
  const auto tenth = static_cast<std::ptrdiff_t>(sorted.size() / 10);
  std::nth_element(sorted.begin(), sorted.begin() + tenth, sorted.end());
  const double least = least_heard(loudest, sorted[static_cast<std::size_t>(tenth)], rule);
  for (std::size_t n = 0; n < x.size(); ++n) out[n] = local[n] > 0 && local[n] >= least ? 1 : 0;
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
std::vector<double> filtered(Filter f, std::span<const float> samples) {
  std::vector<double> y(samples.size());
  const double before = samples.empty() ? 0.0 : samples[0];
  for (std::size_t n = 0; n < samples.size(); ++n) y[n] = f.step(samples[n] - before);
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
// in proportion to it, down to one sample.
std::vector<std::uint8_t> compact_levels(std::span<const float> samples, int rate) {
  const Filter band = butterworth_highpass(2, 100, rate)
                          .followed_by(butterworth_lowpass(2, std::min(3400.0, 0.42 * rate), rate));
  const std::vector<double> x = filtered(band, samples);
  constexpr double CLOSE_DB = 46;
  std::vector<std::uint8_t> open = gate(x, rate, 15, 40, CLOSE_DB, 60);
  const std::vector<std::uint8_t> audible = sounding(x, rate, COMPACT_SOUNDING);
  for (std::size_t n = 0; n < open.size(); ++n) open[n] = open[n] && audible[n];
  const double fall = exact::exp(-1000.0 / (15.0 * rate));
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::vector<std::uint8_t> level(x.size(), 0);
  if (peak <= SILENCE) return level;
  // The pulse of a half-wave at the loudest: 8 ms, longer than any half-wave of the band.
  const double longest_pulse = 0.008 * rate;
  enum { LOW, PULSE, AFTER } state = LOW;  // AFTER: low until the wave next goes below
  double e = 0, owed = 0;
  std::size_t pulse = 0, pulse_length = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    e = std::max(std::abs(x[n]), e * fall);
    const double loudness = e / peak, margin = 0.05 * e;
    if (!open[n]) {
      state = LOW;
    } else if (state == LOW && x[n] > margin) {
      owed += std::min(1.0, 2 * loudness);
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
  refine(samples, rate, level, sounding);
  return level;
}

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

// The poles for the zeros `num` (all at DC): those of the Butterworth high-pass whose cut-off is
// the highest at which the noise is nowhere amplified by more than 1.5. The gain out of band grows
// with the cut-off, so halving the interval finds it.
std::vector<double> noise_poles(const std::vector<double>& num) {
  const int order = static_cast<int>(num.size()) - 1;
  double low = 0, high = 0.5;
  for (int k = 0; k < 60; ++k) {
    const double mid = (low + high) / 2;
    (largest_gain(num, butterworth_highpass_poles(order, mid)) <= 1.5 ? low : high) = mid;
  }
  return butterworth_highpass_poles(order, low);
}

// Pulse-density modulation: the pin's density of highs follows the signal, and the error of each
// one-bit decision is fed back through a filter that pushes its noise out of the band where the
// ear and the figure listen, up towards half the rate, where the speaker and the ear do the
// low-pass. Four zeros at DC and four poles give a steep wall at the modest ratios of a
// microcontroller's rates; the poles are a Butterworth high-pass's, placed so that the noise is
// amplified by 1.5 at most out of band, the usual limit below which a one-bit loop stays stable.
// Zeros spread over the band would lower its noise at high ratios, but at these they leave the
// poles near DC alone and the gain there climbs past any stable limit.
std::vector<std::uint8_t> hifi_levels(std::span<const float> samples, int rate) {
  std::vector<double> x = filtered(butterworth_highpass(1, 20, rate), samples);
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::abs(v));
  std::vector<std::uint8_t> level(x.size(), 0);
  if (peak <= SILENCE) return level;
  constexpr double LOUDEST = 0.55;
  for (double& v : x) v *= LOUDEST / peak;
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
  const auto ramp = static_cast<std::size_t>(IDLE_RAMP_MS * rate / 1000);
  std::size_t first = x.size(), last = 0;
  for (std::size_t n = 0, start = 0; n < x.size(); ++n) {
    if (!open[n]) continue;
    if (n == 0 || !open[n - 1]) start = n;
    if (n + 1 < x.size() && open[n + 1]) continue;
    if (n - start + 1 < ramp) continue;  // n ends a stretch too short for the rise
    first = std::min(first, start);
    last = n;
  }
  const auto rise = [&](std::size_t n) {
    if (n < first || n > last) return 0.0;
    const std::size_t in = std::min(n - first, last - n);
    return in >= ramp ? 1.0 : 0.5 - 0.5 * exact::cos(exact::PI * static_cast<double>(in) / static_cast<double>(ramp));
  };
  double e1 = 0;

  const std::vector<double> num{1, -4, 6, -4, 1};
  const std::vector<double> den = noise_poles(num);
  constexpr std::size_t ORDER = 4;
  double feed[ORDER + 1];
  for (std::size_t k = 1; k <= ORDER; ++k) feed[k] = num[k] - den[k];
  double q[ORDER + 1] = {}, f[ORDER + 1] = {};  // q[k], f[k]: k samples ago
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double g = gain.at(n);
    const double r = rise(n);
    if (r < 1) {
      // The sound rides on the rising density at full loudness as soon as the loop's input
      // stays within its range for it, -1 to 1.
      const double v = x[n] * g * std::min(1.0, r / LOUDEST) + (r - 1);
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
    const double u = x[n] * g + shaped;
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
  const std::vector<std::uint8_t> open = sounding(x, rate, COMPACT_SOUNDING);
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
