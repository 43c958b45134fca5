#include "fidelity.h"

#include <algorithm>
#include <cmath>

#include "bit_format.h"
#include "exact_math.h"
#include "filters.h"
#include "stream_render.h"

namespace brimlet::prepare {
namespace {

template <typename Sample>
BandEnergies energies_of(std::span<const Sample> samples, int rate, double scale, double frame_seconds) {
  BandEnergies out;
  out.rate = rate;
  out.frame = static_cast<std::size_t>(frame_seconds * rate + 0.5);
  std::vector<Filter> bank = band_filters(rate);
  out.bands = bank.size();
  if (out.frame == 0 || out.bands == 0) return out;
  const std::size_t frames = samples.size() / out.frame;
  out.energy.assign(frames * out.bands, 0.0);
  // Measured from the first sample's value: the bands pass no constant, and a filter at rest
  // that met a rendering's first level as a step would ring where nothing sounds.
  const double start = samples.empty() ? 0.0 : static_cast<double>(samples[0]);
  for (std::size_t b = 0; b < out.bands; ++b) {
    Filter& f = bank[b];
    for (std::size_t t = 0; t < frames; ++t) {
      double sum = 0;
      for (std::size_t n = t * out.frame; n < (t + 1) * out.frame; ++n) {
        const double y = f.step((static_cast<double>(samples[n]) - start) * scale);
        sum += y * y;
      }
      out.energy[t * out.bands + b] = sum;
    }
  }
  return out;
}

// Log energies, each no lower than the floor of the same signal.
std::vector<double> floored_logs(std::span<const double> energy) {
  const double floor = energy_floor(energy);
  std::vector<double> logs(energy.size());
  for (std::size_t k = 0; k < energy.size(); ++k) {
    const double e = std::max(energy[k], floor);
    logs[k] = e > 0 ? exact::log(e) : 0.0;
  }
  return logs;
}

}  // namespace

std::vector<BandEdges> band_edges(int rate) {
  std::vector<BandEdges> edges;
  for (int k = FIRST_BAND; k <= LAST_BAND; ++k) {
    const double centre = 1000 * exact::exp(k / 3.0 * exact::LN2);
    const double edge = exact::exp(exact::LN2 / 6);
    if (centre * edge >= rate / 2.0) break;
    edges.push_back({centre / edge, centre * edge});
  }
  return edges;
}

std::vector<Filter> band_filters(int rate) {
  std::vector<Filter> bank;
  for (const BandEdges& band : band_edges(rate))
    bank.push_back(butterworth_bandpass(BAND_ORDER, band.low_hz, band.high_hz, rate));
  return bank;
}

BandEnergies band_energies(std::span<const float> samples, int rate, double frame_seconds) {
  return energies_of(samples, rate, 1.0, frame_seconds);
}

BandEnergies band_energies(std::span<const std::uint8_t> levels, int rate, double frame_seconds) {
  return energies_of(levels, rate, 0.5, frame_seconds);
}

std::vector<std::uint8_t> judged_frames(const BandEnergies& source, std::size_t frames, double quiet_db) {
  const std::size_t bands = source.bands;
  std::vector<double> frame_energy(frames, 0.0);
  double loudest = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t k = 0; k < bands; ++k) frame_energy[t] += source.energy[t * bands + k];
    loudest = std::max(loudest, frame_energy[t]);
  }
  const double quiet = loudest * power_down_by(quiet_db);
  std::vector<std::uint8_t> judged(frames);
  for (std::size_t t = 0; t < frames; ++t) judged[t] = frame_energy[t] > 0 && frame_energy[t] >= quiet ? 1 : 0;
  return judged;
}

double energy_floor(std::span<const double> energy) {
  double loudest = 0;
  for (double e : energy) loudest = std::max(loudest, e);
  return loudest * power_down_by(FLOOR_DB);
}

std::optional<double> fidelity(const BandEnergies& source, std::span<const std::int16_t> rendering) {
  const BandEnergies rendered = energies_of(rendering, source.rate, 1.0 / 32768, FRAME_SECONDS);
  const std::size_t bands = source.bands;
  const std::size_t frames = std::min(source.energy.size(), rendered.energy.size()) / std::max<std::size_t>(bands, 1);
  if (bands == 0 || frames < 2) return std::nullopt;
  const std::span<const double> a(source.energy.data(), frames * bands);
  const std::span<const double> b(rendered.energy.data(), frames * bands);

  const std::vector<std::uint8_t> judged = judged_frames(source, frames);
  const std::vector<double> la = floored_logs(a), lb = floored_logs(b);
  double n = 0, sa = 0, sb = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (!judged[t]) continue;
    for (std::size_t k = 0; k < bands; ++k) {
      sa += la[t * bands + k];
      sb += lb[t * bands + k];
      n += 1;
    }
  }
  if (n < 2) return std::nullopt;
  const double ma = sa / n, mb = sb / n;
  double cab = 0, caa = 0, cbb = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (!judged[t]) continue;
    for (std::size_t k = 0; k < bands; ++k) {
      const double da = la[t * bands + k] - ma, db = lb[t * bands + k] - mb;
      cab += da * db;
      caa += da * da;
      cbb += db * db;
    }
  }
  if (caa <= 0 || cbb <= 0) return std::nullopt;
  return cab / std::sqrt(caa * cbb);
}

std::optional<double> fidelity(std::span<const float> source, std::span<const std::int16_t> rendering,
                               int rate) {
  // Cut to the common length before filtering, so that both sides yield the same frames.
  const std::size_t common = std::min(source.size(), rendering.size());
  return fidelity(band_energies(source.first(common), rate), rendering.first(common));
}

}  // namespace brimlet::prepare

// ---------------------------------------------------------------------------------------------
// The battery.

namespace brimlet::prepare {
namespace {

// The resampling kernel, a Blackman-windowed sinc of ZERO_CROSSINGS either side, tabulated
// KERNEL_STEPS to a zero crossing, with its running integral for held inputs (scaled to end at
// exactly 1, so that a step comes out a step of the same size).
constexpr int ZERO_CROSSINGS = 12;
constexpr int KERNEL_STEPS = 512;
constexpr double CUT_OFF = 0.45;

struct Kernel {
  std::vector<double> value, integral;
  Kernel() {
    const int count = 2 * ZERO_CROSSINGS * KERNEL_STEPS + 1;
    value.resize(static_cast<std::size_t>(count));
    integral.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int j = i - ZERO_CROSSINGS * KERNEL_STEPS;  // u = j / KERNEL_STEPS
      const double u = static_cast<double>(j) / KERNEL_STEPS;
      const int turn = ((j % (2 * KERNEL_STEPS)) + 2 * KERNEL_STEPS) % (2 * KERNEL_STEPS);
      const double sinc = j == 0 ? 1.0 : exact::sin(exact::PI * turn / KERNEL_STEPS) / (exact::PI * u);
      const double v = u / ZERO_CROSSINGS;
      const double window = 0.42 + 0.5 * exact::cos(exact::PI * v) + 0.08 * exact::cos(2 * exact::PI * v);
      value[static_cast<std::size_t>(i)] = sinc * window;
    }
    double sum = 0;
    integral[0] = 0;
    for (std::size_t i = 1; i < value.size(); ++i) {
      sum += (value[i - 1] + value[i]) / (2.0 * KERNEL_STEPS);
      integral[i] = sum;
    }
    for (double& v : integral) v /= sum;
  }
  static double look_up(const std::vector<double>& table, double u) {
    const double position = (u + ZERO_CROSSINGS) * KERNEL_STEPS;
    const auto i = static_cast<std::size_t>(position);
    if (i + 1 >= table.size()) return table.back();
    const double frac = position - static_cast<double>(i);
    return table[i] + (table[i + 1] - table[i]) * frac;
  }
};

const Kernel& kernel() {
  static const Kernel k;
  return k;
}

// u of the kernel for output m at `to` and input n at `from`, the kernel being `scale` wide.
double kernel_position(std::int64_t m, std::int64_t n, int from, int to, double scale) {
  const std::int64_t numerator = m * from - n * to;
  return scale * static_cast<double>(numerator) / (static_cast<double>(from) * to);
}

std::size_t output_length(std::size_t n, int from, int to) {
  return static_cast<std::size_t>(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(to) /
                                  static_cast<std::uint64_t>(from));
}

std::vector<double> ac_coupled(std::vector<double> x, int rate) {
  Filter f = butterworth_highpass(1, AC_COUPLING_HZ, rate);
  for (double& v : x) v = f.step(v);
  return x;
}

// `degraded` moved forwards by `lag` samples (what lies beyond it, silence) and made `length`
// long, where it lies: a copy would be one more signal in double as long as the recording.
void shift(std::vector<double>& degraded, int lag, std::size_t length) {
  const std::size_t size = degraded.size();
  if (lag > 0) {
    const auto by = static_cast<std::size_t>(lag);
    const std::size_t kept = size > by ? size - by : 0;
    std::copy(degraded.begin() + static_cast<std::ptrdiff_t>(size - kept), degraded.end(), degraded.begin());
    degraded.resize(kept);
    degraded.resize(length, 0.0);
  } else if (lag < 0) {
    const auto by = static_cast<std::size_t>(-lag);
    const std::size_t kept = std::min(size, length > by ? length - by : 0);
    degraded.resize(std::max(size, kept + by));
    std::copy_backward(degraded.begin(), degraded.begin() + static_cast<std::ptrdiff_t>(kept),
                       degraded.begin() + static_cast<std::ptrdiff_t>(kept + by));
    std::fill(degraded.begin(), degraded.begin() + static_cast<std::ptrdiff_t>(by), 0.0);
    degraded.resize(length, 0.0);
  } else {
    degraded.resize(length, 0.0);
  }
}

// --- STOI ---
constexpr std::size_t STOI_FRAME = 256, STOI_HOP = 128, STOI_FFT = 512, STOI_BANDS = 15, STOI_SEGMENT = 30;
constexpr double STOI_LOWEST_HZ = 150, STOI_RANGE_DB = 40, STOI_BETA_DB = -15;
constexpr double MATLAB_EPS = 2.220446049250313e-16;

// MATLAB's hanning(N): 0.5 (1 - cos(2 pi k / (N + 1))), k = 1..N, as the reference code has it.
std::vector<double> hann(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t k = 0; k < n; ++k)
    w[k] = 0.5 * (1 - exact::cos(2 * exact::PI * static_cast<double>(k + 1) / static_cast<double>(n + 1)));
  return w;
}

// The frames' starts: every hop while a whole frame and one sample more fit, as the reference's
// 1:K:(length - N) has it.
std::size_t frame_count(std::size_t length) {
  return length > STOI_FRAME ? (length - STOI_FRAME - 1) / STOI_HOP + 1 : 0;
}

// Power spectrum bins 0..STOI_FFT/2 of `frame` (STOI_FRAME samples, zero-padded), by an iterative
// radix-2 transform.
class Spectrum {
 public:
  Spectrum() : cos_(STOI_FFT / 2), sin_(STOI_FFT / 2), re_(STOI_FFT), im_(STOI_FFT) {
    for (std::size_t k = 0; k < STOI_FFT / 2; ++k) {
      const double angle = 2 * exact::PI * static_cast<double>(k) / STOI_FFT;
      cos_[k] = exact::cos(angle);
      sin_[k] = -exact::sin(angle);
    }
  }
  void power(std::span<const double> frame, std::span<double> out) {
    std::fill(re_.begin(), re_.end(), 0.0);
    std::fill(im_.begin(), im_.end(), 0.0);
    for (std::size_t n = 0; n < frame.size(); ++n) re_[reversed(n)] = frame[n];
    for (std::size_t size = 2; size <= STOI_FFT; size *= 2) {
      const std::size_t half = size / 2, stride = STOI_FFT / size;
      for (std::size_t start = 0; start < STOI_FFT; start += size) {
        for (std::size_t k = 0; k < half; ++k) {
          const double wr = cos_[k * stride], wi = sin_[k * stride];
          const std::size_t a = start + k, b = a + half;
          const double tr = re_[b] * wr - im_[b] * wi, ti = re_[b] * wi + im_[b] * wr;
          re_[b] = re_[a] - tr;
          im_[b] = im_[a] - ti;
          re_[a] += tr;
          im_[a] += ti;
        }
      }
    }
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = re_[k] * re_[k] + im_[k] * im_[k];
  }

 private:
  static std::size_t reversed(std::size_t n) {
    std::size_t r = 0;
    for (std::size_t bit = 1; bit < STOI_FFT; bit <<= 1) r = (r << 1) | ((n & bit) ? 1 : 0);
    return r;
  }
  std::vector<double> cos_, sin_, re_, im_;
};

struct BinRange {
  std::size_t first = 0, end = 0;
};

// The third-octave bands as the reference code places them: each edge at the bin nearest it
// (the lower bin on a tie), a band from its lower edge's bin up to but not including its upper's.
std::vector<BinRange> third_octave_bins() {
  std::vector<BinRange> bands;
  const auto nearest = [](double hz) {
    std::size_t best = 0;
    double best_distance = -1;
    for (std::size_t k = 0; k <= STOI_FFT / 2; ++k) {
      const double f = static_cast<double>(k) * STOI_RATE / STOI_FFT;
      const double d = (f - hz) * (f - hz);
      if (best_distance < 0 || d < best_distance) {
        best = k;
        best_distance = d;
      }
    }
    return best;
  };
  for (std::size_t i = 0; i < STOI_BANDS; ++i) {
    const double k = static_cast<double>(i);
    const double low = STOI_LOWEST_HZ * exact::exp((2 * k - 1) / 6 * exact::LN2);
    const double high = STOI_LOWEST_HZ * exact::exp((2 * k + 1) / 6 * exact::LN2);
    bands.push_back({nearest(low), nearest(high)});
  }
  return bands;
}

// Pearson correlation, 0 when either side does not vary.
double correlation_of(std::span<const double> a, std::span<const double> b) {
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= n;
  mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    ab += (a[k] - ma) * (b[k] - mb);
    aa += (a[k] - ma) * (a[k] - ma);
    bb += (b[k] - mb) * (b[k] - mb);
  }
  if (aa <= 0 || bb <= 0) return 0;
  return ab / std::sqrt(aa * bb);
}

double db_of_power(double p) { return 10 * exact::log10(p); }

// The energy of `x` from 100 Hz to 4 kHz in each whole 20 ms frame.
std::vector<double> pause_band_frames(std::span<const double> x, int rate) {
  const auto frame = static_cast<std::size_t>(PAUSE_FRAME_SECONDS * rate + 0.5);
  const std::size_t frames = frame == 0 ? 0 : x.size() / frame;
  Filter f = butterworth_bandpass(PAUSE_BAND_ORDER, PAUSE_LOW_HZ, PAUSE_HIGH_HZ, rate);
  std::vector<double> energy(frames, 0.0);
  for (std::size_t n = 0; n < frames * frame; ++n) {
    const double v = f.step(x[n]);
    energy[n / frame] += v * v;
  }
  return energy;
}

// Which frames of the recording are quiet: 40 dB below its loudest.
std::vector<std::uint8_t> quiet_frames(std::span<const double> energy) {
  double loudest = 0;
  for (double e : energy) loudest = std::max(loudest, e);
  const double quiet = loudest * power_down_by(PAUSE_QUIET_DB);
  std::vector<std::uint8_t> out(energy.size());
  for (std::size_t f = 0; f < energy.size(); ++f) out[f] = energy[f] < quiet || energy[f] <= 0 ? 1 : 0;
  return out;
}

// Each sample of `clean`: 1 where it lies in a frame that is not quiet.
std::vector<std::uint8_t> active_samples(std::span<const double> clean, int rate) {
  const auto frame = static_cast<std::size_t>(PAUSE_FRAME_SECONDS * rate + 0.5);
  const std::vector<std::uint8_t> quiet = quiet_frames(pause_band_frames(clean, rate));
  std::vector<std::uint8_t> active(clean.size(), 0);
  for (std::size_t n = 0; n < quiet.size() * frame; ++n) active[n] = quiet[n / frame] ? 0 : 1;
  return active;
}

// Over floats or doubles alike, each taken as a double: the recording need not be copied whole.
template <class Sample>
std::vector<double> points_resampled(std::span<const Sample> x, int from, int to) {
  const std::size_t outputs = output_length(x.size(), from, to);
  std::vector<double> y(outputs, 0.0);
  if (x.empty()) return y;
  const Kernel& k = kernel();
  const double scale = 2 * CUT_OFF * std::min(from, to);  // twice the cut-off
  const double weight = scale / from;
  const double reach = ZERO_CROSSINGS / scale * from;  // input samples either side
  const double start = static_cast<double>(x[0]);
  for (std::size_t m = 0; m < outputs; ++m) {
    const double centre = static_cast<double>(m) * from / to;
    const auto low = static_cast<std::int64_t>(std::max(0.0, centre - reach));
    const auto high = std::min(static_cast<std::int64_t>(centre + reach) + 1, static_cast<std::int64_t>(x.size()) - 1);
    double sum = 0;
    for (std::int64_t n = low; n <= high; ++n) {
      const double u = kernel_position(static_cast<std::int64_t>(m), n, from, to, scale);
      if (u <= -ZERO_CROSSINGS || u >= ZERO_CROSSINGS) continue;
      sum += (static_cast<double>(x[static_cast<std::size_t>(n)]) - start) * Kernel::look_up(k.value, u);
    }
    y[m] = sum * weight;
  }
  return y;
}

}  // namespace

std::vector<double> resample_points(std::span<const double> x, int from, int to) {
  return points_resampled(x, from, to);
}

namespace {

// A held signal as its steps: where it changes (the first sample's value left out, as the
// resamplers take their input from it) and by how much.
struct Step {
  std::int64_t at;
  double by;
};

// The held signal of `length` samples with those `steps` (in order), resampled. Each output is
// what has passed beyond the kernel's reach plus the kernel's integral over the steps within it.
template <class Steps>
std::vector<double> resample_steps(const Steps& steps, std::size_t length, int from, int to) {
  const std::size_t outputs = output_length(length, from, to);
  std::vector<double> y(outputs, 0.0);
  const Kernel& k = kernel();
  const double scale = 2 * CUT_OFF * to;
  double passed = 0;
  std::size_t first = 0;
  for (std::size_t m = 0; m < outputs; ++m) {
    const auto mm = static_cast<std::int64_t>(m);
    while (first < steps.size() && kernel_position(mm, steps[first].at, from, to, scale) >= ZERO_CROSSINGS)
      passed += steps[first++].by;
    double sum = passed;
    for (std::size_t j = first; j < steps.size(); ++j) {
      const Step s = steps[j];
      const double u = kernel_position(mm, s.at, from, to, scale);
      if (u <= -ZERO_CROSSINGS) break;
      sum += s.by * Kernel::look_up(k.integral, u);
    }
    y[m] = sum;
  }
  return y;
}

// What a rendering plays as steps, the rendering being the two levels held: each step is the
// same size and they alternate, so only where they are is kept, four bytes each, rather than a
// sample (or a step) in double for each; a long stream at a high rate has millions.
class LevelSteps {
 public:
  explicit LevelSteps(std::span<const std::uint8_t> records) {
    // Counted first, so that the list is made once at its size rather than grown by doubling.
    std::size_t steps = 0;
    for (std::size_t k = 2; k + 1 < records.size(); k += 2) if (records[k] != records[k - 2]) ++steps;
    at_.reserve(steps);
    std::uint64_t at = 0;
    std::uint8_t level = records.empty() ? ZERO : records[0];
    for (std::size_t k = 0; k + 1 < records.size(); k += 2) {
      if (records[k] != level) {
        if (at_.empty()) rising_ = records[k] == ONE;
        at_.push_back(static_cast<std::uint32_t>(at));
        level = records[k];
      }
      at += records[k + 1];
    }
    length_ = static_cast<std::size_t>(at);
  }
  std::size_t size() const { return at_.size(); }
  std::size_t length() const { return length_; }
  Step operator[](std::size_t j) const {
    constexpr double rise = (HIGH_SAMPLE - LOW_SAMPLE) / 32768.0;
    return {at_[j], (j % 2 == 0) == rising_ ? rise : -rise};
  }

 private:
  std::vector<std::uint32_t> at_;
  bool rising_ = true;  // whether the first step goes up
  std::size_t length_ = 0;
};

}  // namespace

std::vector<double> resample_held(std::span<const double> x, int from, int to) {
  std::vector<Step> steps;
  for (std::size_t n = 1; n < x.size(); ++n)
    if (x[n] != x[n - 1]) steps.push_back({static_cast<std::int64_t>(n), x[n] - x[n - 1]});
  return resample_steps(steps, x.size(), from, to);
}

std::optional<double> stoi(std::span<const double> clean, std::span<const double> degraded) {
  const std::size_t length = std::min(clean.size(), degraded.size());
  const std::vector<double> w = hann(STOI_FRAME);
  // Frames 40 dB below the clean signal's loudest go, from both; the rest are overlapped again.
  const std::size_t frames = frame_count(length);
  if (frames == 0) return std::nullopt;
  std::vector<double> level(frames);
  double loudest = -1e300;
  for (std::size_t f = 0; f < frames; ++f) {
    double e = 0;
    for (std::size_t n = 0; n < STOI_FRAME; ++n) {
      const double v = clean[f * STOI_HOP + n] * w[n];
      e += v * v;
    }
    level[f] = e > 0 ? 10 * exact::log10(e / STOI_FRAME) : -1e300;
    loudest = std::max(loudest, level[f]);
  }
  if (loudest <= -1e300) return std::nullopt;
  // Made once at their size rather than grown by doubling: each is the recording at 10 kHz.
  std::size_t kept = 0;
  for (std::size_t f = 0; f < frames; ++f) if (level[f] - loudest + STOI_RANGE_DB > 0) ++kept;
  std::vector<double> x, y;
  x.reserve(kept == 0 ? 0 : (kept - 1) * STOI_HOP + STOI_FRAME);
  y.reserve(x.capacity());
  kept = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    if (!(level[f] - loudest + STOI_RANGE_DB > 0)) continue;
    x.resize(kept * STOI_HOP + STOI_FRAME, 0.0);
    y.resize(kept * STOI_HOP + STOI_FRAME, 0.0);
    for (std::size_t n = 0; n < STOI_FRAME; ++n) {
      x[kept * STOI_HOP + n] += clean[f * STOI_HOP + n] * w[n];
      y[kept * STOI_HOP + n] += degraded[f * STOI_HOP + n] * w[n];
    }
    ++kept;
  }
  // The short-time spectra, in third-octave bands.
  const std::size_t spectra = frame_count(x.size());
  if (spectra < STOI_SEGMENT) return std::nullopt;
  const std::vector<BinRange> bands = third_octave_bins();
  std::vector<double> bx(STOI_BANDS * spectra), by(STOI_BANDS * spectra);  // band-major
  Spectrum spectrum;
  std::vector<double> frame(STOI_FRAME), px(STOI_FFT / 2 + 1), py(STOI_FFT / 2 + 1);
  for (std::size_t f = 0; f < spectra; ++f) {
    for (std::size_t n = 0; n < STOI_FRAME; ++n) frame[n] = x[f * STOI_HOP + n] * w[n];
    spectrum.power(frame, px);
    for (std::size_t n = 0; n < STOI_FRAME; ++n) frame[n] = y[f * STOI_HOP + n] * w[n];
    spectrum.power(frame, py);
    for (std::size_t j = 0; j < STOI_BANDS; ++j) {
      double sx = 0, sy = 0;
      for (std::size_t k = bands[j].first; k < bands[j].end; ++k) {
        sx += px[k];
        sy += py[k];
      }
      bx[j * spectra + f] = std::sqrt(sx);
      by[j * spectra + f] = std::sqrt(sy);
    }
  }
  // Each band's envelope over each 30-frame segment: the degraded one scaled to the clean one's
  // energy, clipped at beta below it, then correlated.
  const double clip = 1 + exact::exp(-STOI_BETA_DB / 20 * exact::log(10.0));
  double total = 0;
  std::size_t count = 0;
  std::vector<double> yp(STOI_SEGMENT);
  for (std::size_t s = 0; s + STOI_SEGMENT <= spectra; ++s) {
    for (std::size_t j = 0; j < STOI_BANDS; ++j) {
      const std::span<const double> xs(bx.data() + j * spectra + s, STOI_SEGMENT);
      const std::span<const double> ys(by.data() + j * spectra + s, STOI_SEGMENT);
      double ex = 0, ey = 0;
      for (std::size_t n = 0; n < STOI_SEGMENT; ++n) {
        ex += xs[n] * xs[n];
        ey += ys[n] * ys[n];
      }
      const double alpha = std::sqrt(ex / (ey + MATLAB_EPS));
      for (std::size_t n = 0; n < STOI_SEGMENT; ++n) yp[n] = std::min(alpha * ys[n], xs[n] * clip);
      total += correlation_of(xs, yp);
      ++count;
    }
  }
  return total / static_cast<double>(count);
}

std::optional<double> ncm(std::span<const double> clean, std::span<const double> degraded, int rate) {
  const std::size_t length = std::min(clean.size(), degraded.size());
  const std::vector<std::uint8_t> active = active_samples(clean.first(length), rate);
  double total = 0;
  int bands = 0;
  for (int k = 0; k < NCM_BANDS; ++k) {
    const double centre = NCM_LOWEST_HZ * static_cast<double>(1 << k);
    const double edge = std::sqrt(2.0);
    if (centre * edge >= rate / 2.0) break;
    const Filter band = butterworth_bandpass(NCM_BAND_ORDER, centre / edge, centre * edge, rate);
    const Filter smooth = butterworth_lowpass(2, NCM_ENVELOPE_HZ, rate);
    // The band's envelopes are made twice, for their means and then about them, rather than
    // held: two signals in double as long as the recording, for each try.
    const auto walk = [&](const auto& each) {
      Filter bx = band, by = band, lx = smooth, ly = smooth;
      for (std::size_t n = 0; n < length; ++n) {
        const double ex = lx.step(std::abs(bx.step(clean[n])));
        const double ey = ly.step(std::abs(by.step(degraded[n])));
        if (active[n]) each(ex, ey);
      }
    };
    double mx = 0, my = 0, count = 0;
    walk([&](double ex, double ey) {
      mx += ex;
      my += ey;
      count += 1;
    });
    if (count < 2) continue;
    mx /= count;
    my /= count;
    double xy = 0, xx = 0, yy = 0;
    walk([&](double ex, double ey) {
      xy += (ex - mx) * (ey - my);
      xx += (ex - mx) * (ex - mx);
      yy += (ey - my) * (ey - my);
    });
    if (xx <= 0) continue;
    const double r2 = yy > 0 ? xy * xy / (xx * yy) : 0.0;
    const double snr = r2 >= 1 ? NCM_CLIP_DB : r2 <= 0 ? -NCM_CLIP_DB : db_of_power(r2 / (1 - r2));
    total += (std::clamp(snr, -NCM_CLIP_DB, NCM_CLIP_DB) + NCM_CLIP_DB) / (2 * NCM_CLIP_DB);
    ++bands;
  }
  if (bands == 0) return std::nullopt;
  return total / bands;
}

std::optional<double> pause_db(std::span<const double> clean, std::span<const double> degraded, int rate) {
  const std::size_t length = std::min(clean.size(), degraded.size());
  const std::vector<std::uint8_t> quiet = quiet_frames(pause_band_frames(clean.first(length), rate));
  const std::vector<double> played = pause_band_frames(degraded.first(length), rate);
  double in_pauses = 0, active = 0;
  std::size_t pauses = 0, actives = 0;
  for (std::size_t f = 0; f < quiet.size(); ++f) {
    if (quiet[f]) {
      in_pauses += played[f];
      ++pauses;
    } else {
      active += played[f];
      ++actives;
    }
  }
  if (pauses == 0 || actives == 0 || active <= 0) return std::nullopt;
  const double ratio = (in_pauses / static_cast<double>(pauses)) / (active / static_cast<double>(actives));
  if (ratio <= 0) return PAUSE_FLOOR_DB;
  return std::max(PAUSE_FLOOR_DB, db_of_power(ratio));
}

std::optional<double> thump_db(std::span<const double> clean, std::span<const double> degraded, int rate) {
  const std::size_t length = std::min(clean.size(), degraded.size());
  const auto frame = static_cast<std::size_t>(PAUSE_FRAME_SECONDS * rate + 0.5);
  const std::vector<std::uint8_t> quiet = quiet_frames(pause_band_frames(clean.first(length), rate));
  std::size_t first = quiet.size(), last = 0;  // the first and last active frames
  for (std::size_t f = 0; f < quiet.size(); ++f) {
    if (quiet[f]) continue;
    first = std::min(first, f);
    last = f;
  }
  if (first >= quiet.size()) return std::nullopt;
  // Below THUMP_BELOW_HZ, the rendering's and the recording's, made again on each walk rather
  // than held.
  const Filter low = butterworth_lowpass(THUMP_ORDER, THUMP_BELOW_HZ, rate);
  const auto walk = [&](std::size_t end, const auto& each) {
    Filter ld = low, lc = low;
    for (std::size_t n = 0; n < end; ++n) each(n, ld.step(degraded[n]), lc.step(clean[n]));
  };
  // The rendering plays the recording at its own scale: the gain that takes the one to the other
  // there in the active frames (least squares). What counts is what the rendering plays beyond
  // the recording's own at that gain (a voice's fundamental lies below 200 Hz), not what it
  // leaves out.
  double active = 0, cross = 0, own = 0;
  std::size_t actives = 0;
  walk(quiet.size() * frame, [&](std::size_t n, double ld, double lc) {
    if (quiet[n / frame]) return;
    active += degraded[n] * degraded[n];
    cross += ld * lc;
    own += lc * lc;
    ++actives;
  });
  if (active <= 0) return std::nullopt;
  active /= static_cast<double>(actives);
  const double gain = own > 0 ? cross / own : 0.0;
  // The running sums of the squares below THUMP_BELOW_HZ, taken where the spans around the
  // pauses' edges begin and end.
  const auto half = static_cast<std::size_t>(THUMP_SPAN_SECONDS / 2 * rate + 0.5);
  struct Span {
    std::size_t from, to;
  };
  std::vector<Span> spans;
  std::vector<std::size_t> marks;
  for (std::size_t f = first + 1; f <= last; ++f) {
    if (quiet[f] == quiet[f - 1]) continue;
    const std::size_t edge = f * frame, from = edge >= half ? edge - half : 0, to = std::min(length, edge + half);
    spans.push_back({from, to});
    marks.push_back(from);
    marks.push_back(to);
  }
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  std::vector<double> below_at(marks.size()), own_at(marks.size());
  double below = 0, own_below = 0;
  std::size_t next = 0;
  const auto mark = [&](std::size_t n) {
    for (; next < marks.size() && marks[next] == n; ++next) {
      below_at[next] = below;
      own_at[next] = own_below;
    }
  };
  walk(length, [&](std::size_t n, double ld, double lc) {
    mark(n);
    below = below + ld * ld;
    own_below = own_below + gain * gain * lc * lc;
  });
  mark(length);
  const auto at = [&](std::size_t n) {
    return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), n) - marks.begin());
  };
  std::optional<double> worst;
  for (const Span& span : spans) {
    const std::size_t from = at(span.from), to = at(span.to);
    const double added = (below_at[to] - below_at[from]) - (own_at[to] - own_at[from]);
    const double ratio = added / static_cast<double>(span.to - span.from) / active;
    const double db = ratio > 0 ? std::max(PAUSE_FLOOR_DB, db_of_power(ratio)) : PAUSE_FLOOR_DB;
    worst = worst ? std::max(*worst, db) : db;
  }
  return worst;
}

int delay_of(std::span<const double> clean, std::span<const double> degraded, int largest) {
  int best = 0;
  double best_sum = 0;
  bool any = false;
  const auto nc = static_cast<std::int64_t>(clean.size()), nd = static_cast<std::int64_t>(degraded.size());
  for (int lag = -largest; lag <= largest; ++lag) {
    double sum = 0;
    const std::int64_t first = std::max<std::int64_t>(0, -lag), end = std::min(nc, nd - lag);
    for (std::int64_t n = first; n < end; ++n)
      sum += clean[static_cast<std::size_t>(n)] * degraded[static_cast<std::size_t>(n + lag)];
    if (!any || sum > best_sum) {
      best = lag;
      best_sum = sum;
      any = true;
    }
  }
  return best;
}

Reference reference_of(std::span<const float> samples, int rate) {
  return {ac_coupled(points_resampled(samples, rate, STOI_RATE), STOI_RATE),
          ac_coupled(points_resampled(samples, rate, ANALYSIS_RATE), ANALYSIS_RATE)};
}

namespace {

// The battery for a rendering already brought to the measures' rates and AC-coupled.
Scores judged(const Reference& reference, std::vector<double> at_stoi, std::vector<double> at_analysis) {
  Scores s;
  const std::size_t n10 = std::min(reference.at_stoi.size(), at_stoi.size());
  const int largest = static_cast<int>(LARGEST_DELAY_SECONDS * STOI_RATE + 0.5);
  const int lag = delay_of(std::span(reference.at_stoi).first(n10), std::span(at_stoi).first(n10), largest);
  s.delay_ms = lag * 1000.0 / STOI_RATE;
  const std::span<const double> clean10 = std::span(reference.at_stoi).first(n10);
  shift(at_stoi, lag, n10);
  s.stoi = stoi(clean10, at_stoi);

  const std::size_t n16 = std::min(reference.at_analysis.size(), at_analysis.size());
  const double ratio = static_cast<double>(ANALYSIS_RATE) / STOI_RATE;
  const int lag16 = static_cast<int>(lag < 0 ? lag * ratio - 0.5 : lag * ratio + 0.5);
  shift(at_analysis, lag16, n16);
  const std::vector<double>& aligned = at_analysis;
  const std::span<const double> clean16 = std::span(reference.at_analysis).first(n16);
  s.ncm = ncm(clean16, aligned, ANALYSIS_RATE);
  s.pause_db = pause_db(clean16, aligned, ANALYSIS_RATE);
  s.thump_db = thump_db(clean16, aligned, ANALYSIS_RATE);
  return s;
}

}  // namespace

Scores judge(const Reference& reference, std::span<const std::int16_t> rendering, int rate) {
  std::vector<double> played(rendering.size());
  for (std::size_t n = 0; n < rendering.size(); ++n) played[n] = rendering[n] / 32768.0;
  return judged(reference, ac_coupled(resample_held(played, rate, STOI_RATE), STOI_RATE),
                ac_coupled(resample_held(played, rate, ANALYSIS_RATE), ANALYSIS_RATE));
}

Scores judge_records(const Reference& reference, std::span<const std::uint8_t> records, int rate) {
  const LevelSteps steps(records);
  return judged(reference, ac_coupled(resample_steps(steps, steps.length(), rate, STOI_RATE), STOI_RATE),
                ac_coupled(resample_steps(steps, steps.length(), rate, ANALYSIS_RATE), ANALYSIS_RATE));
}

}  // namespace brimlet::prepare
