#include "refine.h"

#include <algorithm>
#include <optional>

#include "fidelity.h"
#include "refine_rendering.h"
#include "refine_sums.h"

namespace brimlet::prepare {
namespace {

// The stretch refined at once, in frames: a second. Edges in it are final before the next.
constexpr std::size_t BLOCK_FRAMES = 100;
static_assert(BLOCK_FRAMES * REFINE_FRAME_SECONDS > 0.99 && BLOCK_FRAMES * REFINE_FRAME_SECONDS < 1.01);
// A move is judged by the frame it starts in and the two after, which hold nearly all of what
// it changes; the rest of its ring is counted exactly once the move is made.
constexpr std::size_t JUDGED_FRAMES = 3;

// The search: block by block, the moves whose first guess promises most, each kept only if the
// figure's sums, scored in full, agree. The rendering's band outputs are held for the block being
// refined and the ring that follows it; before the block, only the filters' states are.
class Refinement {
 public:
  Refinement(std::span<const float> source, int rate, std::vector<std::uint8_t>& levels,
             std::span<const std::uint8_t> may_change, const Refining& how)
      : levels_(levels), may_change_(may_change), how_(how) {
    const BandEnergies s = band_energies(source, rate, REFINE_FRAME_SECONDS);
    bands_ = s.bands;
    frame_ = s.frame;
    if (bands_ == 0 || frame_ == 0) return;
    frames_ = std::min(s.energy.size() / bands_, levels_.size() / frame_);
    if (frames_ < 2) return;
    start_ = RenderingModel::value(levels_[0]);

    if (!sums_.take_source(s, frames_)) return;
    added_pulse_gain_ = how_.pulse_worth / static_cast<double>(sums_.kept_frames());
    if (!sums_.take_rendering(band_energies(levels_, rate, REFINE_FRAME_SECONDS).energy)) return;  // nothing plays: nothing to move
    model_.emplace(rate, bands_, frames_ * frame_, frame_, how_.largest_shift, how_.widest_pulse);
    ready_ = sums_.figure() > -1;
  }

  void run() {
    if (!ready_) return;
    // Each pass goes once over every block in turn, so that every part of the recording is
    // refined against the figure as the others stand, not as they stood before any was.
    for (int pass = 0; pass < how_.passes; ++pass) {
      bool moved = false;
      model_->begin(start_);
      for (std::size_t first = 0; first < frames_; first += BLOCK_FRAMES) {
        w0_ = first * frame_;
        b1_ = std::min(frames_, first + BLOCK_FRAMES) * frame_;
        const std::size_t ring_frames = (b1_ + model_->longest() + frame_ - 1) / frame_;
        w1_ = std::min(frames_, ring_frames) * frame_;
        hear_window();
        sums_.slopes(w0_ / frame_, w1_ / frame_, slope_);
        model_->carry_back(slope_);
        if (sweep()) moved = true;
        model_->pass(levels_, b1_);
      }
      if (!moved) break;
    }
  }

 private:
  bool movable(std::size_t m) const {
    return m < frames_ * frame_ && sums_.movable(m / frame_) && (may_change_.empty() || may_change_[m]);
  }

  // The window's band outputs afresh from the filters' states at its start, and its frames'
  // energies with them: what moves counted of a ring only roughly is counted exactly again.
  void hear_window() {
    model_->hear(levels_, w0_, w1_);
    for (std::size_t t = w0_ / frame_; t < w1_ / frame_; ++t)
      for (std::size_t k = 0; k < bands_; ++k) sums_.set_cell(t, t * bands_ + k, model_->frame_energy(t, k));
  }

  // The first guess for flipping [a, b) towards `sign` (+1 upwards): the figure's slope carried
  // back to the samples, with a pulse's own energy beside it, a cheap guess that picks which moves
  // are worth scoring in full.
  double guess(std::size_t a, std::size_t b, double sign) const {
    const std::size_t t = a / frame_ - w0_ / frame_;
    double gain = sign * RenderingModel::value(1) * (model_->running(b) - model_->running(a));
    for (std::size_t k = 0; k < bands_; ++k) gain += slope_[t * bands_ + k] * model_->pulse_energy(b - a, k);
    return gain;
  }

  // The figure once [a, b) flips, judged over JUDGED_FRAMES frames; made so when `apply`, with
  // every frame of the ring counted.
  double flip(std::size_t a, std::size_t b, bool apply) {
    const double sign = levels_[a] ? -1.0 : 1.0;
    const std::size_t t0 = a / frame_;
    std::size_t reach = std::min(w1_, b + model_->longest());
    if (!apply) reach = std::min(reach, (t0 + JUDGED_FRAMES) * frame_);
    const std::size_t t1 = (reach + frame_ - 1) / frame_;
    const std::vector<double>& change = model_->flip(a, b, reach, sign, apply);
    if (apply) {
      for (std::size_t t = t0; t < t1; ++t)
        for (std::size_t k = 0; k < bands_; ++k)
          sums_.set_cell(t, t * bands_ + k, sums_.energy(t * bands_ + k) + change[(t - t0) * bands_ + k]);
      for (std::size_t m = a; m < b; ++m) levels_[m] = levels_[m] ? 0 : 1;
      return sums_.figure();
    }
    return sums_.figure_with(t0, t1, change);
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
          const double now = sums_.figure();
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
      const double now = sums_.figure();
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
  double start_ = 0;
  double added_pulse_gain_ = 0;
  FigureSums sums_;
  std::optional<RenderingModel> model_;
  std::size_t w0_ = 0, b1_ = 0, w1_ = 0;  // the window: the block [w0, b1), then its ring to w1
  std::vector<double> slope_;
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
