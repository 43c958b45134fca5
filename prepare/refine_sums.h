// The figure's sums as the refinement keeps them: over the kept band-and-frame cells, of the
// source's log energies a and the rendering's b, n, sum a, sum a^2, sum b, sum b^2 and sum ab, so
// that a move is scored by the few cells it changes rather than by the whole recording again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fidelity.h"

namespace brimlet::prepare {

class FigureSums {
 public:
  // The source's side over the first `frames` frames of `source`: which frames the figure keeps
  // and their cells' logs. False when fewer than two frames are kept or the source is silent.
  bool take_source(const BandEnergies& source, std::size_t frames);
  // The rendering's side from its energies as they come (frame-major, at least frames x bands of
  // them). False when nothing plays.
  bool take_rendering(std::vector<double> energy);

  std::size_t kept_frames() const { return kept_frames_; }
  bool kept(std::size_t t) const { return kept_[t] != 0; }
  double energy(std::size_t c) const { return energy_[c]; }

  double figure() const { return n_ < 2 ? -2 : correlation(sb_, sbb_, sab_); }
  // The figure were the cells of frames [t0, t1) to gain `change` (frame-major from t0); nothing
  // is made so.
  double figure_with(std::size_t t0, std::size_t t1, std::span<const double> change) const;
  // Cell c of frame t takes the energy e.
  void set_cell(std::size_t t, std::size_t c, double e);
  // The figure's slope in each cell's energy over frames [t0, t1), frame-major from t0: zero in
  // frames left out and in cells at the floor, where a small change moves nothing.
  void slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const;

 private:
  double correlation(double sb, double sbb, double sab) const;

  std::size_t bands_ = 0, frames_ = 0, kept_frames_ = 0;
  std::vector<std::uint8_t> kept_;
  std::vector<double> a_, b_, energy_;  // per cell: the source's log, the rendering's log, energy
  double floor_ = 0;
  double n_ = 0, sa_ = 0, saa_ = 0, sb_ = 0, sbb_ = 0, sab_ = 0;
};

}  // namespace brimlet::prepare
