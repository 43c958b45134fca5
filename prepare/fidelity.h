// How much of a recording a one-bit rendering keeps, as one figure: the Pearson correlation of
// the log energies in third-octave bands from 100 Hz to 4 kHz over 20 ms frames, between the
// source and the rendering. It asks what a listener hears change: which bands are loud in which
// moment (the formants of speech, the notes of music, the pauses), not the waveform, which a pin
// of two levels cannot follow. Pure, so the program, the bench and the page measure alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "filters.h"

namespace brimlet::prepare {

// The bands' centres: 1000 Hz x 2^(k/3), k = -10 (99 Hz, the 100 Hz band) to 6 (4 kHz), each band
// a third of an octave wide, less those that do not fit below half the rate.
inline constexpr int FIRST_BAND = -10;
inline constexpr int LAST_BAND = 6;
inline constexpr double FRAME_SECONDS = 0.02;
// Frames of the source this far below its loudest are left out: nobody hears what a rendering
// does there, and a figure should not reward or punish it.
inline constexpr double QUIET_FRAME_DB = 50;
// A band's energy counts as no less than this far below the loudest band of the same signal, so
// that a silent band is very quiet rather than minus infinity.
inline constexpr double FLOOR_DB = 60;

// The bank of band-passes at `rate`, lowest band first: what the figure hears, and what a method
// that aims at the figure must hear alike. Each is a Butterworth band-pass of BAND_ORDER between
// the edges band_edges gives.
inline constexpr int BAND_ORDER = 3;
struct BandEdges {
  double low_hz = 0, high_hz = 0;
};
std::vector<BandEdges> band_edges(int rate);
std::vector<Filter> band_filters(int rate);

// The source's band energies, kept for measuring several renderings against one source.
struct BandEnergies {
  int rate = 0;
  std::size_t bands = 0;
  std::size_t frame = 0;            // samples per frame
  std::vector<double> energy;       // frame-major: frames x bands, linear
};

BandEnergies band_energies(std::span<const float> samples, int rate);
// The same for a two-level rendering (1 high, 0 low), as the figure hears it.
BandEnergies band_energies(std::span<const std::uint8_t> levels, int rate);

// The parts of the figure that a method aiming at it must take alike. Which of the first
// `frames` frames of `source` the figure judges (1) or leaves out as too quiet (0):
std::vector<std::uint8_t> judged_frames(const BandEnergies& source, std::size_t frames);
// The energy below which a band-and-frame of a signal counts as no quieter: FLOOR_DB below the
// loudest of `energy`, that signal's own.
double energy_floor(std::span<const double> energy);

// The figure for `rendering` (what the preview plays, 16-bit samples) against `source` (the
// recording at the rendering's rate), over the samples both have. Nothing when it is undefined:
// fewer than two frames to compare, or either side without any variation (a constant rendering).
std::optional<double> fidelity(const BandEnergies& source, std::span<const std::int16_t> rendering);
std::optional<double> fidelity(std::span<const float> source, std::span<const std::int16_t> rendering,
                               int rate);

}  // namespace brimlet::prepare
