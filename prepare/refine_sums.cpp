#include "refine_sums.h"

#include <algorithm>
#include <array>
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
  heard_ = judged_frames(source, frames_, HEARD_FRAME_DB);
  // A frame within PAUSE_GUARD frames of a pause stays as it is too: what a move there adds rings
  // on into the pause, and a player's pause need not begin where this frame grid says.
  const std::vector<std::uint8_t> sound = judged_frames(source, frames_, SOUND_FRAME_DB);
  movable_ = sound;
  for (std::size_t t = 0; t < frames_; ++t)
    for (std::size_t d = 1; d <= PAUSE_GUARD && movable_[t]; ++d)
      if ((t >= d && !sound[t - d]) || (t + d < frames_ && !sound[t + d])) movable_[t] = 0;
  kept_frames_ = static_cast<std::size_t>(std::count(kept_.begin(), kept_.end(), 1));
  if (kept_frames_ < 2) return false;
  const std::span<const double> source_energy(source.energy.data(), frames_ * bands_);
  if (energy_floor(source_energy) <= 0) return false;
  a_.assign(frames_ * bands_, 0.0);
  for (std::size_t c = 0; c < a_.size(); ++c) a_[c] = magnitude(source_energy[c]);
  // Stretches cut at STRETCH_OFFSETS offsets, so that no frame lies always at a stretch's edge, all
  // weighing as one; then the whole recording, its quiet frames too.
  groupings_.clear();
  for (std::size_t o = 0; o < STRETCH_OFFSETS; ++o)
    groupings_.push_back({SEGMENT_FRAMES - o * SEGMENT_FRAMES / STRETCH_OFFSETS, SEGMENT_FRAMES, 0, 0,
                          1.0 / static_cast<double>(STRETCH_OFFSETS), false});
  groupings_.push_back({0, frames_, 0, 0, WHOLE_WEIGHT, true});
  std::size_t first = 0;
  for (Grouping& j : groupings_) {
    j.first = first;
    j.stretches = (frames_ - 1 + j.offset) / j.length + 1;
    first += j.stretches * bands_;
  }
  groups_.assign(first, Group{});
  for (std::size_t t = 0; t < frames_; ++t) {
    for (std::size_t k = 0; k < bands_; ++k) {
      const double a = a_[t * bands_ + k];
      for (const Grouping& j : groupings_) {
        if (!counts(j, t)) continue;
        Group& g = groups_[group_of(j, t, k)];
        g.n += 1;
        g.sa += a;
        g.saa += a * a;
      }
    }
  }
  // Each grouping's mean weighs the same however many groups it has.
  for (const Grouping& j : groupings_) {
    std::size_t varying = 0;
    for (std::size_t i = j.first; i < j.first + j.stretches * bands_; ++i) {
      Group& g = groups_[i];
      g.ca = g.n >= 3 ? g.saa - g.sa * g.sa / g.n : 0;
      if (g.ca <= 1e-30 * g.saa) g.ca = 0;
      if (g.ca > 0) ++varying;
    }
    if (varying == 0) return false;
    for (std::size_t i = j.first; i < j.first + j.stretches * bands_; ++i)
      if (groups_[i].ca > 0) groups_[i].weight = j.weight / static_cast<double>(varying);
  }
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
      for (const Grouping& j : groupings_) {
        if (!counts(j, t)) continue;
        Group& g = groups_[group_of(j, t, k)];
        g.sb += b_[c];
        g.sbb += b_[c] * b_[c];
        g.sab += a_[c] * b_[c];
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
  // Per grouping, the stretches frames [t0, t1) lie in: the first of them, and where their three
  // sums per band begin in touched_, one grouping after another.
  struct Touched {
    std::size_t first_stretch, base, count;
  };
  std::array<Touched, STRETCH_OFFSETS + 1> spans{};  // the offset stretches', then the whole's
  std::size_t size = 0;
  for (std::size_t g = 0; g < groupings_.size(); ++g) {
    const Grouping& j = groupings_[g];
    const std::size_t s0 = (t0 + j.offset) / j.length;
    spans[g] = {s0, size, ((t1 - 1 + j.offset) / j.length - s0 + 1) * bands_};
    size += spans[g].count;
  }
  touched_.assign(size * 3, 0.0);
  for (std::size_t t = t0; t < t1; ++t) {
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      const double l = magnitude(energy_[c] + change[(t - t0) * bands_ + k]);
      for (std::size_t g = 0; g < groupings_.size(); ++g) {
        const Grouping& j = groupings_[g];
        if (!counts(j, t)) continue;
        double* d = &touched_[(spans[g].base + ((t + j.offset) / j.length - spans[g].first_stretch) * bands_ + k) * 3];
        d[0] += l - b_[c];
        d[1] += l * l - b_[c] * b_[c];
        d[2] += a_[c] * (l - b_[c]);
      }
    }
  }
  double total = total_;
  for (std::size_t g = 0; g < groupings_.size(); ++g) {
    const Grouping& j = groupings_[g];
    for (std::size_t i = 0; i < spans[g].count; ++i) {
      const double* d = &touched_[(spans[g].base + i) * 3];
      if (d[0] == 0 && d[1] == 0) continue;
      const Group& group = groups_[j.first + spans[g].first_stretch * bands_ + i];
      total += group.weight * (correlation(group, group.sb + d[0], group.sbb + d[1], group.sab + d[2]) - group.r);
    }
  }
  return total;
}

void FigureSums::add_cell(std::size_t t, std::size_t c, double was, double now) {
  for (const Grouping& j : groupings_) {
    if (!counts(j, t)) continue;
    Group& g = groups_[group_of(j, t, c % bands_)];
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
  add_cell(t, c, b_[c], l);
  energy_[c] = e;
  b_[c] = l;
}

void FigureSums::slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const {
  slope.assign((t1 - t0) * bands_, 0.0);
  for (std::size_t t = t0; t < t1; ++t) {
    for (std::size_t k = 0; k < bands_; ++k) {
      const std::size_t c = t * bands_ + k;
      // A magnitude's slope in its energy grows without bound as the energy vanishes: in a cell
      // that all but nothing plays in, it is taken at the rendering's floor instead, or guesses
      // there would drown every other.
      const double b = std::max(b_[c], std::sqrt(floor_));
      for (const Grouping& j : groupings_) {
        if (!counts(j, t)) continue;
        const Group& g = groups_[group_of(j, t, k)];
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
