// The refinement's objective and the sums it keeps of it. What it aims at is each band's envelope
// rising and falling with the recording's, as a listener follows speech: the magnitudes (square
// roots of the energies) of each band in each frame, correlated between the source and the
// rendering band by band, once over stretches of SEGMENT_FRAMES frames (the syllables), over the
// frames the fidelity figure judges, and once over the whole recording (the words and pauses),
// its quiet frames too, so that energy there counts against it; the two means added, the whole
// recording's weighing WHOLE_WEIGHT: stretches alone buy the syllables' shape with pulses whose
// noise a listener hears across the words, as the envelope measure (NCM) does. Which band is louder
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
  // The stretch a band's envelope is followed over: 600 ms in the refinement's 10 ms frames, a
  // syllable or two, cut at this many offsets; and the whole recording's weight beside them.
  static constexpr std::size_t SEGMENT_FRAMES = 60, STRETCH_OFFSETS = 2;
  static constexpr double WHOLE_WEIGHT = 3;
  // The whole recording's groups count every frame within HEARD_FRAME_DB of the loudest; only
  // frames within SOUND_FRAME_DB may change, and none within PAUSE_GUARD of one that is not, as
  // further down lies what listeners and the battery take for a pause.
  static constexpr double HEARD_FRAME_DB = 80, SOUND_FRAME_DB = 40;
  // The frames either side of one further down that stay as they are: 20 ms in the refinement's
  // 10 ms frames, what the pulses' ring and the step into a pause need to die away in.
  static constexpr std::size_t PAUSE_GUARD = 2;

  // The source's side over the first `frames` frames of `source`: which frames count (those the
  // fidelity figure judges) and their cells' magnitudes. False when fewer than two frames count or
  // no band of the source varies.
  bool take_source(const BandEnergies& source, std::size_t frames);
  // The rendering's side from its energies as they come (frame-major, at least frames x bands of
  // them). False when nothing plays.
  bool take_rendering(std::vector<double> energy);

  std::size_t kept_frames() const { return kept_frames_; }
  // Whether frame t is judged (in the stretches), and whether a move may change it.
  bool kept(std::size_t t) const { return kept_[t] != 0; }
  bool movable(std::size_t t) const { return movable_[t] != 0; }
  double energy(std::size_t c) const { return energy_[c]; }

  // Up to 1 + WHOLE_WEIGHT: a group where either side does not vary adds nothing.
  double figure() const { return total_; }
  // The figure were the cells of frames [t0, t1) to gain `change` (frame-major from t0); nothing
  // is made so.
  double figure_with(std::size_t t0, std::size_t t1, std::span<const double> change) const;
  // Cell c of frame t takes the energy e.
  void set_cell(std::size_t t, std::size_t c, double e);
  // The figure's slope in each cell's energy over frames [t0, t1), frame-major from t0: zero in
  // frames no group counts; in cells quieter than the rendering's floor (FLOOR_DB below its
  // loudest), that at the floor.
  void slopes(std::size_t t0, std::size_t t1, std::vector<double>& slope) const;

 private:
  // One band over one stretch, or over the whole recording: the sums, the source's variance (0
  // when it does not vary, and the group counts for nothing), the group's correlation now, and its
  // weight in the figure.
  struct Group {
    double n = 0, sa = 0, saa = 0, ca = 0, sb = 0, sbb = 0, sab = 0, r = 0, weight = 0;
  };
  // A way of cutting the frames into stretches: frame t lies in stretch (t + offset) / length,
  // whose groups begin at `first`; its groups' correlations weigh `weight` in all; it counts the
  // frames within HEARD_FRAME_DB when `quiet_too`, else the judged ones.
  struct Grouping {
    std::size_t offset = 0, length = 1, first = 0, stretches = 0;
    double weight = 1;
    bool quiet_too = false;
  };
  static double correlation(const Group& g, double sb, double sbb, double sab);
  std::size_t group_of(const Grouping& j, std::size_t t, std::size_t k) const {
    return j.first + (t + j.offset) / j.length * bands_ + k;
  }
  // Adds to every group of cell c of frame t the change from magnitude `was` to `now`.
  void add_cell(std::size_t t, std::size_t c, double was, double now);

  std::size_t bands_ = 0, frames_ = 0, kept_frames_ = 0;
  std::vector<Grouping> groupings_;
  std::vector<std::uint8_t> kept_, heard_, movable_;
  bool counts(const Grouping& j, std::size_t t) const { return (j.quiet_too ? heard_ : kept_)[t] != 0; }
  std::vector<double> a_, b_, energy_;  // per cell: the source's magnitude, the rendering's, its energy
  std::vector<Group> groups_;           // every grouping's, stretch by stretch, band by band
  mutable std::vector<double> touched_;  // figure_with's changes to the sums, per group it touches
  double floor_ = 0, total_ = 0;
};

}  // namespace brimlet::prepare
