#include "refine_sums.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "exact_math.h"

namespace brimlet::prepare {

bool FigureSums::take_source(const BandEnergies& source, std::size_t frames) {
  bands_ = source.bands;
  frames_ = frames;
  kept_ = judged_frames(source, frames_);
  kept_frames_ = static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), 1));
  if (kept_frames_ < 2) return false;
  const std::span<const double> source_energy(source.energy.data(), frames_ * bands_);
  const double source_floor = energy_floor(source_energy);
  if (source_floor <= 0) return false;
  a_.assign(frames_ * bands_, 0.0);
  for (std::size_t c = 0; c < a_.size(); ++c) a_[c] = exact::log(std::max(source_energy[c], source_floor));
  return true;
}

bool FigureSums::take_rendering(std::vector<double> energy) {
  energy_ = std::move(energy);
  energy_.resize(frames_ * bands_);
  floor_ = energy_floor(energy_);
  if (floor_ <= 0) return false;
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
  return true;
}

double FigureSums::correlation(double sb, double sbb, double sab) const {
  const double ca = saa_ - sa_ * sa_ / n_, cb = sbb - sb * sb / n_, cab = sab - sa_ * sb / n_;
  if (ca <= 0 || cb <= 0) return -2;
  return cab / std::sqrt(ca * cb);
}

double FigureSums::figure_with(std::size_t t0, std::size_t t1, std::span<const double> change) const {
  double sb = sb_, sbb = sbb_, sab = sab_;
  for (std::size_t t = t0; t < t1; ++t) {
    if (!kept_[t]) continue;
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      const double l = exact::log(std::max(energy_[c] + change[(t - t0) * bands_ + k], floor_));
      sb += l - b_[c];
      sbb += l * l - b_[c] * b_[c];
      sab += a_[c] * (l - b_[c]);
    }
  }
  return correlation(sb, sbb, sab);
}

void FigureSums::set_cell(std::size_t t, std::size_t c, double e) {
  const double l = exact::log(std::max(e, floor_));
  if (kept_[t]) {
    sb_ += l - b_[c];
    sbb_ += l * l - b_[c] * b_[c];
    sab_ += a_[c] * (l - b_[c]);
  }
  energy_[c] = e;
  b_[c] = l;
}

void FigureSums::slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const {
  const double ma = sa_ / n_, mb = sb_ / n_;
  const double ca = saa_ - sa_ * ma, cb = sbb_ - sb_ * mb, cab = sab_ - sa_ * mb;
  const double scale = std::sqrt(ca * cb);
  slope.assign((t1 - t0) * bands_, 0.0);
  for (std::size_t t = t0; t < t1; ++t) {
    if (!kept_[t]) continue;
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      if (energy_[c] <= floor_) continue;
      slope[(t - t0) * bands_ + k] = ((a_[c] - ma) - cab / cb * (b_[c] - mb)) / scale / energy_[c];
    }
  }
}

}  // namespace brimlet::prepare
