// What the refinement's two-level rendering does in the figure's bands, kept so that a move is
// heard without filtering the recording again: the band outputs of the window being refined, each
// band's response to a step of one level (a flip of a stretch is the difference of two), and the
// filters' states where the window begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filters.h"

namespace brimlet::prepare {

class RenderingModel {
 public:
  // For `bands` bands of `rate` (the figure's), over `samples` samples in frames of `frame`; the
  // steps are padded so that a copy shifted by up to `largest_shift + widest_pulse` never reads
  // past its end, and pulses are known up to the wider of the two.
  RenderingModel(int rate, std::size_t bands, std::size_t samples, std::size_t frame, int largest_shift,
                 int widest_pulse);

  static double value(std::uint8_t level) { return level ? 0.5 : 0.0; }

  // The longest a step's response lasts before it has died away.
  std::size_t longest() const { return longest_; }
  // The energy in band k of a pulse `width` samples long.
  double pulse_energy(std::size_t width, std::size_t k) const { return pulse_energy_[width * bands_ + k]; }

  // Back to the filters' states at the recording's start, where the level `start` counts as zero.
  void begin(double start);
  // The band outputs of the window [w0, w1) afresh, from the filters' states at w0.
  void hear(std::span<const std::uint8_t> levels, std::size_t w0, std::size_t w1);
  // The energy in band k of frame t, which lies inside the window.
  double frame_energy(std::size_t t, std::size_t k) const;
  // Carries the filters' states over [w0, b1), to where the next window begins.
  void pass(std::span<const std::uint8_t> levels, std::size_t b1);

  // How a figure with `slope` in each of the window's cells (frame-major from its first frame)
  // moves as each sample's level does, to first order: carried back through the bands (each run
  // backwards over the slope-weighted outputs) and summed up to each sample, so that the window's
  // running(i) - running(j) is a flip of [j, i)'s.
  void carry_back(std::span<const double> slope);
  double running(std::size_t m) const { return running_[m - w0_]; }

  // The change in the energy of each band in frames [a / frame, ceil(reach / frame)) (frame-major
  // from the first) once [a, b) flips towards `sign` (+1 upwards); the outputs take it when `apply`.
  const std::vector<double>& flip(std::size_t a, std::size_t b, std::size_t reach, double sign, bool apply);

 private:
  template <bool APPLY>
  static double ring_change(const double* begun, const double* ended, double* y, std::size_t count,
                            double sign);

  std::size_t bands_ = 0, frame_ = 0;
  std::vector<Filter> bank_, state_;
  double start_ = 0;
  std::vector<std::vector<double>> steps_;
  std::vector<std::size_t> step_length_;  // each step's length before its padding
  std::size_t longest_ = 0;
  std::vector<double> pulse_energy_;
  std::size_t w0_ = 0, w1_ = 0;
  std::vector<double> y_, running_, change_;
};

}  // namespace brimlet::prepare
