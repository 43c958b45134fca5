#include "refine.h"

#include <algorithm>
#include <cmath>

#include "exact_math.h"
#include "fidelity.h"
#include "filters.h"

namespace brimlet::prepare {
namespace {

// The stretch refined at once, in frames: a second. Edges in it are final before the next.
constexpr std::size_t BLOCK_FRAMES = 50;
// A band's response to a step counts as over once it has stayed below this share of its peak for
// STEP_QUIET samples: 60 dB down, below anything the figure's floors let matter.
constexpr double STEP_SETTLED = 1e-3;
constexpr std::size_t STEP_QUIET = 64;
// A move is judged by the frame it starts in and the next, which hold nearly all of what
// it changes; the rest of its ring is counted exactly once the move is made.
constexpr std::size_t JUDGED_FRAMES = 2;

// The search keeps the figure's sums (over the kept band-and-frame cells of the source's log
// energies a and the rendering's b: n, sum a, sum a^2, sum b, sum b^2, sum ab) so that a move is
// scored by the few cells it changes. The rendering's band outputs are held for the block being
// refined and the ring that follows it; before the block, only the filters' states are.
class Refinement {
 public:
  Refinement(std::span<const float> source, int rate, std::vector<std::uint8_t>& levels,
             std::span<const std::uint8_t> may_change, const Refining& how)
      : levels_(levels), may_change_(may_change), how_(how) {
    const BandEnergies s = band_energies(source, rate);
    bands_ = s.bands;
    frame_ = s.frame;
    if (bands_ == 0 || frame_ == 0) return;
    frames_ = std::min(s.energy.size() / bands_, levels_.size() / frame_);
    if (frames_ < 2) return;
    bank_ = band_filters(rate);
    start_ = value(levels_[0]);

    // The source's side, as the figure takes it.
    kept_ = judged_frames(s, frames_);
    const std::size_t kept_frames = static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), 1));
    if (kept_frames < 2) return;
    const std::span<const double> source_energy(s.energy.data(), frames_ * bands_);
    const double source_floor = energy_floor(source_energy);
    if (source_floor <= 0) return;
    a_.assign(frames_ * bands_, 0.0);
    for (std::size_t c = 0; c < a_.size(); ++c) a_[c] = exact::log(std::max(source_energy[c], source_floor));
    added_pulse_gain_ = how_.pulse_worth / static_cast<double>(kept_frames);

    // The rendering's side: its energies from the levels as they come.
    energy_ = band_energies(levels_, rate).energy;
    energy_.resize(frames_ * bands_);
    floor_ = energy_floor(energy_);
    if (floor_ <= 0) return;  // nothing plays: nothing to move
    b_.assign(frames_ * bands_, 0.0);
    for (std::size_t t = 0; t < frames_; ++t) {
      for (std::size_t k = 0; k < bands_; ++k) {
        const std::size_t c = t * bands_ + k;
        b_[c] = exact::log(std::max(energy_[c], floor_));
        if (!kept_[t]) continue;
        n_ += 1;
        sa_ += a_[c];
        saa_ += a_[c] * a_[c];
        sb_ += b_[c];
        sbb_ += b_[c] * b_[c];
        sab_ += a_[c] * b_[c];
      }
    }

    // What a flip does to each band: the response to a step of one level, kept until it has
    // died away, then zeros enough that a shifted copy never reads past its end.
    const auto pad = static_cast<std::size_t>(how_.largest_shift + how_.widest_pulse + 1);
    steps_.resize(bands_);
    for (std::size_t k = 0; k < bands_; ++k) {
      Filter f = bank_[k];
      f.reset();
      double peak = 0;
      std::size_t quiet_for = 0;
      std::vector<double>& step = steps_[k];
      while (quiet_for <= STEP_QUIET && step.size() < frames_ * frame_) {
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
    const auto widest = static_cast<std::size_t>(std::max(how_.largest_shift, how_.widest_pulse));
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
    ready_ = figure() > -1;
  }

  void run() {
    if (!ready_) return;
    // Each pass goes once over every block in turn, so that every part of the recording is
    // refined against the figure as the others stand, not as they stood before any was.
    for (int pass = 0; pass < how_.passes; ++pass) {
      bool moved = false;
      state_ = bank_;
      for (std::size_t first = 0; first < frames_; first += BLOCK_FRAMES) {
        w0_ = first * frame_;
        b1_ = std::min(frames_, first + BLOCK_FRAMES) * frame_;
        const std::size_t ring_frames = (b1_ + longest_ + frame_ - 1) / frame_;
        w1_ = std::min(frames_, ring_frames) * frame_;
        hear_window();
        find_gradient();
        if (sweep()) moved = true;
        for (std::size_t m = w0_; m < b1_; ++m) {
          const double x = value(levels_[m]) - start_;
          for (Filter& band : state_) band.step(x);
        }
      }
      if (!moved) break;
    }
  }

 private:
  static double value(std::uint8_t level) { return level ? 0.5 : 0.0; }

  double correlation(double sb, double sbb, double sab) const {
    const double ca = saa_ - sa_ * sa_ / n_, cb = sbb - sb * sb / n_, cab = sab - sa_ * sb / n_;
    if (ca <= 0 || cb <= 0) return -2;
    return cab / std::sqrt(ca * cb);
  }
  double figure() const { return n_ < 2 ? -2 : correlation(sb_, sbb_, sab_); }

  bool movable(std::size_t m) const {
    return m < frames_ * frame_ && kept_[m / frame_] && (may_change_.empty() || may_change_[m]);
  }

  // The window's band outputs afresh from the filters' states at its start, and its frames'
  // energies with them: what moves counted of a ring only roughly is counted exactly again.
  void hear_window() {
    const std::size_t length = w1_ - w0_;
    y_.assign(bands_ * length, 0.0);
    // Sample by sample across the bands, not band by band: each band's filter waits on its own
    // last result, and the bands' filters can run side by side.
    std::vector<Filter> f = state_;
    for (std::size_t m = w0_; m < w1_; ++m) {
      const double x = value(levels_[m]) - start_;
      for (std::size_t k = 0; k < bands_; ++k) y_[k * length + (m - w0_)] = f[k].step(x);
    }
    for (std::size_t t = w0_ / frame_; t < w1_ / frame_; ++t) {
      for (std::size_t k = 0; k < bands_; ++k) {
        double e = 0;
        const double* y = &y_[k * length + (t * frame_ - w0_)];
        for (std::size_t i = 0; i < frame_; ++i) e += y[i] * y[i];
        set_cell(t * bands_ + k, kept_[t] != 0, e);
      }
    }
  }

  void set_cell(std::size_t c, bool kept, double e) {
    const double l = exact::log(std::max(e, floor_));
    if (kept) {
      sb_ += l - b_[c];
      sbb_ += l * l - b_[c] * b_[c];
      sab_ += a_[c] * (l - b_[c]);
    }
    energy_[c] = e;
    b_[c] = l;
  }

  // How the figure moves as each sample's level does, to first order: the figure's slope in
  // each cell's energy, carried back through the bands to the samples (each band run backwards
  // over the slope-weighted outputs), summed up to each sample so that a flip of a stretch is one
  // difference. With a pulse's own energy beside it, a cheap first guess that picks which moves
  // are worth scoring in full.
  void find_gradient() {
    const std::size_t length = w1_ - w0_;
    const double ma = sa_ / n_, mb = sb_ / n_;
    const double ca = saa_ - sa_ * ma, cb = sbb_ - sb_ * mb, cab = sab_ - sa_ * mb;
    const double scale = std::sqrt(ca * cb);
    slope_.assign((w1_ / frame_ - w0_ / frame_) * bands_, 0.0);
    for (std::size_t t = w0_ / frame_; t < w1_ / frame_; ++t) {
      if (!kept_[t]) continue;
      for (std::size_t k = 0; k < bands_; ++k) {
        const std::size_t c = t * bands_ + k;
        if (energy_[c] <= floor_) continue;
        slope_[(t - w0_ / frame_) * bands_ + k] =
            ((a_[c] - ma) - cab / cb * (b_[c] - mb)) / scale / energy_[c];
      }
    }
    std::vector<double> g(length, 0.0);
    std::vector<Filter> f = bank_;
    for (Filter& band : f) band.reset();
    for (std::size_t i = length; i-- > 0;) {
      const double* slope = &slope_[(i / frame_) * bands_];
      for (std::size_t k = 0; k < bands_; ++k) g[i] += f[k].step(2 * y_[k * length + i] * slope[k]);
    }
    running_.assign(length + 1, 0.0);
    for (std::size_t i = 0; i < length; ++i) running_[i + 1] = running_[i] + g[i];
  }

  // The first guess for flipping [a, b) towards `sign` (+1 upwards).
  double guess(std::size_t a, std::size_t b, double sign) const {
    const std::size_t t = a / frame_ - w0_ / frame_;
    double gain = sign * value(1) * (running_[b - w0_] - running_[a - w0_]);
    for (std::size_t k = 0; k < bands_; ++k)
      gain += slope_[t * bands_ + k] * pulse_energy_[(b - a) * bands_ + k];
    return gain;
  }

  // The figure once [a, b) flips, judged over JUDGED_FRAMES frames; made so when `apply`, with
  // every frame of the ring counted.
  double flip(std::size_t a, std::size_t b, bool apply) {
    const double sign = levels_[a] ? -1.0 : 1.0;
    const std::size_t length = w1_ - w0_;
    const std::size_t t0 = a / frame_;
    std::size_t reach = std::min(w1_, b + longest_);
    if (!apply) reach = std::min(reach, (t0 + JUDGED_FRAMES) * frame_);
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
    if (apply) {
      for (std::size_t t = t0; t < t1; ++t)
        for (std::size_t k = 0; k < bands_; ++k)
          set_cell(t * bands_ + k, kept_[t] != 0, energy_[t * bands_ + k] + change_[(t - t0) * bands_ + k]);
      for (std::size_t m = a; m < b; ++m) levels_[m] = levels_[m] ? 0 : 1;
      return figure();
    }
    double sb = sb_, sbb = sbb_, sab = sab_;
    for (std::size_t t = t0; t < t1; ++t) {
      if (!kept_[t]) continue;
      for (std::size_t k = 0; k < bands_; ++k) {
        const std::size_t c = t * bands_ + k;
        const double l = exact::log(std::max(energy_[c] + change_[(t - t0) * bands_ + k], floor_));
        sb += l - b_[c];
        sbb += l * l - b_[c] * b_[c];
        sab += a_[c] * (l - b_[c]);
      }
    }
    return correlation(sb, sbb, sab);
  }

  // The change in energy over `count` samples of a band whose output `y` gains the difference of
  // two steps, `begun` and `ended`, in the direction `sign`; `y` takes it when APPLY. Four sums
  // side by side, in a fixed order, so that the additions overlap and every machine still adds
  // alike: this is where the refinement spends its time.
  template <bool APPLY>
  static double ring_change(const double* begun, const double* ended, double* y, std::size_t count,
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

  // One pass over the block: at every other sample inside a run, the best pulse to add there;
  // at every edge, the best place to move it to. Each by its first guess, then kept only if the
  // figure, scored in full, agrees.
  bool sweep() {
    bool moved = false;
    const auto shift = static_cast<std::size_t>(how_.largest_shift);
    const auto widest = static_cast<std::size_t>(how_.widest_pulse);
    for (std::size_t e = std::max<std::size_t>(w0_, 1); e < b1_; ++e) {
      if ((e - w0_) % 2 == 0 && movable(e)) {
        double best = 0;
        std::size_t width = 0;
        for (std::size_t w = 1; w <= widest && e + w < b1_; ++w) {
          if (levels_[e + w - 1] != levels_[e - 1] || levels_[e + w] != levels_[e - 1] || !movable(e + w - 1))
            break;
          const double gain = guess(e, e + w, levels_[e] ? -1.0 : 1.0);
          if (gain > best) {
            best = gain;
            width = w;
          }
        }
        if (width && best > added_pulse_gain_) {
          const double now = figure();
          if (flip(e, e + width, false) > now + added_pulse_gain_) {
            flip(e, e + width, true);
            moved = true;
            e += width;
            continue;
          }
        }
      }
      if (levels_[e] == levels_[e - 1] || !movable(e) || !movable(e - 1)) continue;
      // The run before the edge and the one after keep a sample each.
      std::size_t before = 0, after = 0;
      while (before < shift && e - before - 1 > w0_ && levels_[e - before - 2] == levels_[e - 1]) ++before;
      while (after < shift && e + after + 1 < b1_ && levels_[e + after + 1] == levels_[e]) ++after;
      double best = 0;
      std::size_t from = e, to = e;
      for (std::size_t s = 1; s <= before && movable(e - s); ++s) {
        const double gain = guess(e - s, e, levels_[e - 1] ? -1.0 : 1.0);
        if (gain > best) {
          best = gain;
          from = e - s;
          to = e;
        }
      }
      for (std::size_t s = 1; s <= after && movable(e + s - 1); ++s) {
        const double gain = guess(e, e + s, levels_[e] ? -1.0 : 1.0);
        if (gain > best) {
          best = gain;
          from = e;
          to = e + s;
        }
      }
      if (from == to) continue;
      const double now = figure();
      if (flip(from, to, false) > now) {
        flip(from, to, true);
        moved = true;
        if (from == e) e = to;
      }
    }
    return moved;
  }

  std::vector<std::uint8_t>& levels_;
  const std::span<const std::uint8_t> may_change_;
  const Refining how_;
  bool ready_ = false;
  std::size_t bands_ = 0, frame_ = 0, frames_ = 0;
  std::vector<Filter> bank_, state_;
  double start_ = 0;
  std::vector<std::uint8_t> kept_;
  std::vector<double> a_, b_, energy_;  // per cell: the source's log, the rendering's log, energy
  double floor_ = 0;
  double n_ = 0, sa_ = 0, saa_ = 0, sb_ = 0, sbb_ = 0, sab_ = 0;
  double added_pulse_gain_ = 0;
  std::vector<std::vector<double>> steps_;
  std::vector<std::size_t> step_length_;  // each step's length before its padding
  std::size_t longest_ = 0;
  std::vector<double> pulse_energy_;
  std::size_t w0_ = 0, b1_ = 0, w1_ = 0;  // the window: the block [w0, b1), then its ring to w1
  std::vector<double> y_, slope_, running_, change_;
};

}  // namespace

void refine(std::span<const float> source, int rate, std::vector<std::uint8_t>& levels,
            std::span<const std::uint8_t> may_change, const Refining& how) {
  if (levels.empty() || source.size() < levels.size()) return;
  if (!may_change.empty() && may_change.size() < levels.size()) return;
  Refinement refinement(source, rate, levels, may_change, how);
  refinement.run();
}

}  // namespace brimlet::prepare
