#include "refine_rendering.h"

#include <algorithm>
#include <cmath>

#include "fidelity.h"

namespace brimlet::prepare {
namespace {

// A band's response to a step counts as over once it has stayed below this share of its peak for
// STEP_QUIET samples: 60 dB down, below anything the figure's floors let matter.
constexpr double STEP_SETTLED = 1e-3;
constexpr std::size_t STEP_QUIET = 64;

}  // namespace

RenderingModel::RenderingModel(int rate, std::size_t bands, std::size_t samples, std::size_t frame,
                               int largest_shift, int widest_pulse)
    : bands_(bands), frame_(frame), bank_(band_filters(rate)) {
  // What a flip does to each band: the response to a step of one level, kept until it has
  // died away, then zeros enough that a shifted copy never reads past its end.
  const auto pad = static_cast<std::size_t>(largest_shift + widest_pulse + 1);
  steps_.resize(bands_);
  for (std::size_t k = 0; k < bands_; ++k) {
    Filter f = bank_[k];
    f.reset();
    double peak = 0;
    std::size_t quiet_for = 0;
    std::vector<double>& step = steps_[k];
    while (quiet_for <= STEP_QUIET && step.size() < samples) {
      const double v = f.step(value(1));
      step.push_back(v);
      peak = std::max(peak, std::abs(v));
      quiet_for = std::abs(v) < peak * STEP_SETTLED ? quiet_for + 1 : 0;
    }
    longest_ = std::max(longest_, step.size());
    step_length_.push_back(step.size());
    step.resize(step.size() + pad, 0.0);
  }
  // The energy of a pulse of each width in each band, for the first guess at a move.
  const auto widest = static_cast<std::size_t>(std::max(largest_shift, widest_pulse));
  pulse_energy_.assign((widest + 1) * bands_, 0.0);
  for (std::size_t w = 1; w <= widest; ++w) {
    for (std::size_t k = 0; k < bands_; ++k) {
      Filter f = bank_[k];
      f.reset();
      double e = 0;
      for (std::size_t m = 0; m < longest_ + w; ++m) {
        const double v = f.step(m < w ? value(1) : 0.0);
        e += v * v;
      }
      pulse_energy_[w * bands_ + k] = e;
    }
  }
}

void RenderingModel::begin(double start) {
  start_ = start;
  state_ = bank_;
}

void RenderingModel::hear(std::span<const std::uint8_t> levels, std::size_t w0, std::size_t w1) {
  w0_ = w0;
  w1_ = w1;
  const std::size_t length = w1_ - w0_;
  y_.assign(bands_ * length, 0.0);
  // Sample by sample across the bands, not band by band: each band's filter waits on its own
  // last result, and the bands' filters can run side by side.
  std::vector<Filter> f = state_;
  for (std::size_t m = w0_; m < w1_; ++m) {
    const double x = value(levels[m]) - start_;
    for (std::size_t k = 0; k < bands_; ++k) y_[k * length + (m - w0_)] = f[k].step(x);
  }
}

double RenderingModel::frame_energy(std::size_t t, std::size_t k) const {
  double e = 0;
  const double* y = &y_[k * (w1_ - w0_) + (t * frame_ - w0_)];
  for (std::size_t i = 0; i < frame_; ++i) e += y[i] * y[i];
  return e;
}

void RenderingModel::pass(std::span<const std::uint8_t> levels, std::size_t b1) {
  for (std::size_t m = w0_; m < b1; ++m) {
    const double x = value(levels[m]) - start_;
    for (Filter& band : state_) band.step(x);
  }
}

void RenderingModel::carry_back(std::span<const double> slope) {
  const std::size_t length = w1_ - w0_;
  std::vector<double> g(length, 0.0);
  std::vector<Filter> f = bank_;
  for (Filter& band : f) band.reset();
  for (std::size_t i = length; i-- > 0;) {
    const double* s = &slope[(i / frame_) * bands_];
    for (std::size_t k = 0; k < bands_; ++k) g[i] += f[k].step(2 * y_[k * length + i] * s[k]);
  }
  running_.assign(length + 1, 0.0);
  for (std::size_t i = 0; i < length; ++i) running_[i + 1] = running_[i] + g[i];
}

const std::vector<double>& RenderingModel::flip(std::size_t a, std::size_t b, std::size_t reach, double sign,
                                                bool apply) {
  const std::size_t length = w1_ - w0_;
  const std::size_t t0 = a / frame_;
  const std::size_t t1 = (reach + frame_ - 1) / frame_;
  change_.assign((t1 - t0) * bands_, 0.0);
  for (std::size_t k = 0; k < bands_; ++k) {
    const double* s = steps_[k].data();
    double* y = &y_[k * length];
    const std::size_t end = std::min(reach, b + step_length_[k]);
    for (std::size_t m = a; m < end;) {
      const std::size_t t = m / frame_, stop = std::min(end, (t + 1) * frame_);
      double sum = 0;
      // Inside the flipped stretch the step has begun; after it, it has also ended.
      for (const std::size_t inside = std::min(stop, b); m < inside; ++m) {
        const double d = sign * s[m - a], old = y[m - w0_];
        sum += (2 * old + d) * d;
        if (apply) y[m - w0_] = old + d;
      }
      if (m < stop) {
        sum += apply ? ring_change<true>(s + (m - a), s + (m - b), y + (m - w0_), stop - m, sign)
                     : ring_change<false>(s + (m - a), s + (m - b), y + (m - w0_), stop - m, sign);
        m = stop;
      }
      change_[(t - t0) * bands_ + k] += sum;
    }
  }
  return change_;
}

// The change in energy over `count` samples of a band whose output `y` gains the difference of
// two steps, `begun` and `ended`, in the direction `sign`; `y` takes it when APPLY. Four sums
// side by side, in a fixed order, so that the additions overlap and every machine still adds
// alike: this is where the refinement spends its time.
template <bool APPLY>
double RenderingModel::ring_change(const double* begun, const double* ended, double* y, std::size_t count,
                                   double sign) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const double d0 = sign * (begun[i] - ended[i]), d1 = sign * (begun[i + 1] - ended[i + 1]);
    const double d2 = sign * (begun[i + 2] - ended[i + 2]), d3 = sign * (begun[i + 3] - ended[i + 3]);
    s0 += (2 * y[i] + d0) * d0;
    s1 += (2 * y[i + 1] + d1) * d1;
    s2 += (2 * y[i + 2] + d2) * d2;
    s3 += (2 * y[i + 3] + d3) * d3;
    if (APPLY) {
      y[i] += d0;
      y[i + 1] += d1;
      y[i + 2] += d2;
      y[i + 3] += d3;
    }
  }
  for (; i < count; ++i) {
    const double d = sign * (begun[i] - ended[i]);
    s0 += (2 * y[i] + d) * d;
    if (APPLY) y[i] += d;
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace brimlet::prepare
