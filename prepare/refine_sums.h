// The refinement's objective and the sums it keeps of it. What it aims at is each band's envelope
// rising and falling with the recording's, as a listener follows speech: the magnitudes (square
// roots of the energies) of each band in each frame, correlated between the source and the
// rendering band by band, once over every stretch of SEGMENT_FRAMES frames (the syllables) and
// once over the whole recording (the words and pauses), the two means added. Which band is louder
// than which does not count, as it does not for the ear's band-by-band following: a one-bit pin
// cannot hold a spectrum's tilt anyway, and a figure that rewards the tilt buys it with noise.
// Per band and stretch it keeps n, sum a, sum a^2, sum b, sum b^2 and sum ab, so that a move is
// scored by the few cells it changes rather than by the whole recording again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fidelity.h"

namespace brimlet::prepare {

class FigureSums {
 public:
  // The stretch a band's envelope is followed over: 600 ms, a syllable or two.
  static constexpr std::size_t SEGMENT_FRAMES = 30;

  // The source's side over the first `frames` frames of `source`: which frames count (those the
  // fidelity figure judges) and their cells' magnitudes. False when fewer than two frames count or
  // no band of the source varies.
  bool take_source(const BandEnergies& source, std::size_t frames);
  // The rendering's side from its energies as they come (frame-major, at least frames x bands of
  // them). False when nothing plays.
  bool take_rendering(std::vector<double> energy);

  std::size_t kept_frames() const { return kept_frames_; }
  bool kept(std::size_t t) const { return kept_[t] != 0; }
  double energy(std::size_t c) const { return energy_[c]; }

  // Up to 2: a band and stretch where either side does not vary adds nothing.
  double figure() const { return total_; }
  // The figure were the cells of frames [t0, t1) to gain `change` (frame-major from t0); nothing
  // is made so.
  double figure_with(std::size_t t0, std::size_t t1, std::span<const double> change) const;
  // Cell c of frame t takes the energy e.
  void set_cell(std::size_t t, std::size_t c, double e);
  // The figure's slope in each cell's energy over frames [t0, t1), frame-major from t0: zero in
  // frames left out; in cells quieter than the rendering's floor (FLOOR_DB below its loudest), that
  // at the floor.
  void slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const;

 private:
  // One band over one stretch, or over the whole recording: the sums, the source's variance (0
  // when it does not vary, and the group counts for nothing), the group's correlation now, and its
  // weight in the figure.
  struct Group {
    double n = 0, sa = 0, saa = 0, ca = 0, sb = 0, sbb = 0, sab = 0, r = 0, weight = 0;
  };
  static double correlation(const Group& g, double sb, double sbb, double sab);
  // The two groups cell (t, k) belongs to: its stretch's, then its band's over the whole recording.
  std::size_t stretch_group(std::size_t t, std::size_t k) const { return t / SEGMENT_FRAMES * bands_ + k; }
  std::size_t whole_group(std::size_t k) const { return stretch_groups_ + k; }
  // Adds to every group of cell c of frame t the change from magnitude `was` to `now`.
  void add_cell(std::size_t t, std::size_t c, double was, double now);

  std::size_t bands_ = 0, frames_ = 0, kept_frames_ = 0, stretch_groups_ = 0;
  std::vector<std::uint8_t> kept_;
  std::vector<double> a_, b_, energy_;  // per cell: the source's magnitude, the rendering's, its energy
  std::vector<Group> groups_;           // every stretch's, then every band's whole
  mutable std::vector<double> touched_;  // figure_with's changes to the sums, per group it touches
  double floor_ = 0, total_ = 0;
};

}  // namespace brimlet::prepare
