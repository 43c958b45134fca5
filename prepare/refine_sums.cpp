#include "refine_sums.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brimlet::prepare {
namespace {

double magnitude(double energy) { return std::sqrt(std::max(energy, 0.0)); }

}  // namespace

bool FigureSums::take_source(const BandEnergies& source, std::size_t frames) {
  bands_ = source.bands;
  frames_ = frames;
  kept_ = judged_frames(source, frames_);
  kept_frames_ = static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), 1));
  if (kept_frames_ < 2) return false;
  const std::span<const double> source_energy(source.energy.data(), frames_ * bands_);
  if (energy_floor(source_energy) <= 0) return false;
  a_.assign(frames_ * bands_, 0.0);
  for (std::size_t c = 0; c < a_.size(); ++c) a_[c] = magnitude(source_energy[c]);
  stretch_groups_ = (frames_ + SEGMENT_FRAMES - 1) / SEGMENT_FRAMES * bands_;
  groups_.assign(stretch_groups_ + bands_, Group{});
  for (std::size_t t = 0; t < frames_; ++t) {
    if (!kept_[t]) continue;
    for (std::size_t k = 0; k < bands_; ++k) {
      const double a = a_[t * bands_ + k];
      for (std::size_t i : {stretch_group(t, k), whole_group(k)}) {
        groups_[i].n += 1;
        groups_[i].sa += a;
        groups_[i].saa += a * a;
      }
    }
  }
  // Each of the two means weighs the same however many groups it has.
  std::size_t varying_stretches = 0, varying_wholes = 0;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    Group& g = groups_[i];
    g.ca = g.n >= 3 ? g.saa - g.sa * g.sa / g.n : 0;
    if (g.ca <= 1e-30 * g.saa) g.ca = 0;
    if (g.ca > 0) ++(i < stretch_groups_ ? varying_stretches : varying_wholes);
  }
  if (varying_stretches == 0 || varying_wholes == 0) return false;
  for (std::size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i].ca > 0)
      groups_[i].weight = 1.0 / static_cast<double>(i < stretch_groups_ ? varying_stretches : varying_wholes);
  return true;
}

bool FigureSums::take_rendering(std::vector<double> energy) {
  energy_ = std::move(energy);
  energy_.resize(frames_ * bands_);
  floor_ = energy_floor(energy_);
  if (floor_ <= 0) return false;
  b_.assign(frames_ * bands_, 0.0);
  for (std::size_t t = 0; t < frames_; ++t)
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      b_[c] = magnitude(energy_[c]);
      if (!kept_[t]) continue;
      for (std::size_t i : {stretch_group(t, k), whole_group(k)}) {
        groups_[i].sb += b_[c];
        groups_[i].sbb += b_[c] * b_[c];
        groups_[i].sab += a_[c] * b_[c];
      }
    }
  total_ = 0;
  for (Group& g : groups_) {
    g.r = correlation(g, g.sb, g.sbb, g.sab);
    total_ += g.weight * g.r;
  }
  return true;
}

double FigureSums::correlation(const Group& g, double sb, double sbb, double sab) {
  if (g.ca <= 0) return 0;
  const double cb = sbb - sb * sb / g.n, cab = sab - g.sa * sb / g.n;
  if (cb <= 1e-30 * sbb) return 0;
  return cab / std::sqrt(g.ca * cb);
}

double FigureSums::figure_with(std::size_t t0, std::size_t t1, std::span<const double> change) const {
  if (t1 <= t0) return total_;
  // The stretches [s0, s1) the frames lie in, then the bands' wholes: three sums per band of each.
  const std::size_t s0 = t0 / SEGMENT_FRAMES, s1 = (t1 - 1) / SEGMENT_FRAMES + 1;
  const std::size_t whole = (s1 - s0) * bands_;
  touched_.assign((whole + bands_) * 3, 0.0);
  for (std::size_t t = t0; t < t1; ++t) {
    if (!kept_[t]) continue;
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      const double l = magnitude(energy_[c] + change[(t - t0) * bands_ + k]);
      for (std::size_t i : {(t / SEGMENT_FRAMES - s0) * bands_ + k, whole + k}) {
        touched_[i * 3] += l - b_[c];
        touched_[i * 3 + 1] += l * l - b_[c] * b_[c];
        touched_[i * 3 + 2] += a_[c] * (l - b_[c]);
      }
    }
  }
  double total = total_;
  for (std::size_t i = 0; i < whole + bands_; ++i) {
    const double* d = &touched_[i * 3];
    if (d[0] == 0 && d[1] == 0) continue;
    const Group& g = groups_[i < whole ? (s0 + i / bands_) * bands_ + i % bands_ : whole_group(i - whole)];
    total += g.weight * (correlation(g, g.sb + d[0], g.sbb + d[1], g.sab + d[2]) - g.r);
  }
  return total;
}

void FigureSums::add_cell(std::size_t t, std::size_t c, double was, double now) {
  for (std::size_t i : {stretch_group(t, c % bands_), whole_group(c % bands_)}) {
    Group& g = groups_[i];
    g.sb += now - was;
    g.sbb += now * now - was * was;
    g.sab += a_[c] * (now - was);
    const double r = correlation(g, g.sb, g.sbb, g.sab);
    total_ += g.weight * (r - g.r);
    g.r = r;
  }
}

void FigureSums::set_cell(std::size_t t, std::size_t c, double e) {
  const double l = magnitude(e);
  if (kept_[t]) add_cell(t, c, b_[c], l);
  energy_[c] = e;
  b_[c] = l;
}

void FigureSums::slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const {
  slope.assign((t1 - t0) * bands_, 0.0);
  for (std::size_t t = t0; t < t1; ++t) {
    if (!kept_[t]) continue;
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      // A magnitude's slope in its energy grows without bound as the energy vanishes: in a cell
      // that all but nothing plays in, it is taken at the rendering's floor instead, or guesses
      // there would drown every other.
      const double b = std::max(b_[c], std::sqrt(floor_));
      for (std::size_t i : {stretch_group(t, k), whole_group(k)}) {
        const Group& g = groups_[i];
        if (g.ca <= 0) continue;
        const double cb = g.sbb - g.sb * g.sb / g.n, cab = g.sab - g.sa * g.sb / g.n;
        if (cb <= 0) continue;
        // d r / d b, and d b / d e = 1 / 2b.
        const double ma = g.sa / g.n, mb = g.sb / g.n;
        slope[(t - t0) * bands_ + k] +=
            g.weight * ((a_[c] - ma) - cab / cb * (b_[c] - mb)) / std::sqrt(g.ca * cb) / (2 * b);
      }
    }
  }
}

}  // namespace brimlet::prepare
