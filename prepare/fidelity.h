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

// (`frame_seconds`: the frames' length, the figure's unless a method that hears through the
// figure's bands wants them finer.)
BandEnergies band_energies(std::span<const float> samples, int rate, double frame_seconds = FRAME_SECONDS);
// The same for a two-level rendering (1 high, 0 low), as the figure hears it.
BandEnergies band_energies(std::span<const std::uint8_t> levels, int rate, double frame_seconds = FRAME_SECONDS);

// The parts of the figure that a method aiming at it must take alike. Which of the first
// `frames` frames of `source` the figure judges (1) or leaves out as too quiet (0):
// (`quiet_db`: how far below the loudest frame one is left out.)
std::vector<std::uint8_t> judged_frames(const BandEnergies& source, std::size_t frames,
                                        double quiet_db = QUIET_FRAME_DB);
// The energy below which a band-and-frame of a signal counts as no quieter: FLOOR_DB below the
// loudest of `energy`, that signal's own.
double energy_floor(std::span<const double> energy);

// The figure for `rendering` (what the preview plays, 16-bit samples) against `source` (the
// recording at the rendering's rate), over the samples both have. Nothing when it is undefined:
// fewer than two frames to compare, or either side without any variation (a constant rendering).
std::optional<double> fidelity(const BandEnergies& source, std::span<const std::int16_t> rendering);
std::optional<double> fidelity(std::span<const float> source, std::span<const std::int16_t> rendering,
                               int rate);


// ---------------------------------------------------------------------------------------------
// The battery: what brimlet-prepare reports and chooses by, and what the bench publishes. Three
// published or plainly defined measures, none of which any method optimises (the figure above is
// compact's own objective, and only that). doc/measures.md gives the sources and every parameter.
//
// Each is computed on what a player plays: the rendering held per sample (a step function in
// time, as the pin holds each level for one sample period), brought with the recording to the
// measures' rates, both AC-coupled at 30 Hz as a speaker is, and the rendering moved to line up
// with the recording (within 20 ms either way).

// STOI's own rate; the envelope and pause measures' rate, high enough for the 4 kHz octave band.
inline constexpr int STOI_RATE = 10000;
inline constexpr int ANALYSIS_RATE = 16000;
inline constexpr double AC_COUPLING_HZ = 30;
inline constexpr double LARGEST_DELAY_SECONDS = 0.02;

// Band-limited resampling by a Blackman-windowed sinc (12 zero crossings either side, cut-off
// 0.45 of the lower rate), from `from` to `to` samples a second, the output as long as the input
// lasts. `held`: the input is a step function holding each sample for one period (the pin), and
// what is resampled is that function, not its samples; otherwise the samples are points of a
// band-limited signal. Both take the input from its first sample's value, so that a rendering
// that starts at its low level does not begin with a step.
std::vector<double> resample_points(std::span<const double> x, int from, int to);
std::vector<double> resample_held(std::span<const double> x, int from, int to);

// STOI (Taal, Hendriks, Heusdens, Jensen 2011) of `degraded` against `clean`, both at STOI_RATE
// and of equal length: nothing when fewer than one 30-frame segment is left once the silent frames
// are taken out.
std::optional<double> stoi(std::span<const double> clean, std::span<const double> degraded);
// The normalised-covariance measure of `degraded` against `clean`, both at `rate` and of equal
// length, 0 to 1, over the clean signal's active frames (those the pause figure does not count as
// quiet, so that silence added to both changes nothing): nothing when it has no envelope to follow.
inline constexpr int NCM_BANDS = 6, NCM_BAND_ORDER = 3;  // octaves from 125 Hz: 125 to 4000 Hz
inline constexpr double NCM_LOWEST_HZ = 125, NCM_ENVELOPE_HZ = 12.5, NCM_CLIP_DB = 15;
std::optional<double> ncm(std::span<const double> clean, std::span<const double> degraded, int rate);
// What `degraded` plays (100 Hz to 4 kHz) in the frames where `clean` is 40 dB below its loudest
// frame, relative to what it plays in the others, in dB (no lower than PAUSE_FLOOR_DB): nothing
// when `clean` has no such pause, or the rendering plays nothing where it is active.
inline constexpr double PAUSE_FLOOR_DB = -120;
inline constexpr double PAUSE_FRAME_SECONDS = 0.02, PAUSE_QUIET_DB = 40;
inline constexpr double PAUSE_LOW_HZ = 100, PAUSE_HIGH_HZ = 4000;
inline constexpr int PAUSE_BAND_ORDER = 2;
std::optional<double> pause_db(std::span<const double> clean, std::span<const double> degraded, int rate);

// A diagnostic beside the battery, for the step a pin may make as it enters or leaves a pause:
// how much more `degraded` (AC-coupled) plays below 200 Hz than `clean` does at the gain that
// best matches the two there in the active frames (a voice's own fundamental lies there), in the
// 50 ms around each edge of the pauses pause_db finds in `clean`, at the worst edge, relative to
// what `degraded` plays in all (every band) in the active frames, in dB (no lower than
// PAUSE_FLOOR_DB). Only the edges between the first
// active frame and the last count: before the first sound and after the last the pin is at rest,
// as a player leaves it, and its way to and from rest is another matter. Nothing when `clean`
// has no such edge, or the rendering plays nothing where it is active.
inline constexpr double THUMP_BELOW_HZ = 200, THUMP_SPAN_SECONDS = 0.05;
inline constexpr int THUMP_ORDER = 4;
std::optional<double> thump_db(std::span<const double> clean, std::span<const double> degraded, int rate);

// The lag, in samples of `clean`'s rate, by which `degraded` is moved forwards to line up: the one
// of -largest to largest whose cross-correlation with `clean` is highest (the smallest such).
int delay_of(std::span<const double> clean, std::span<const double> degraded, int largest);

// The recording at the measures' rates, AC-coupled: made once for all renderings measured.
struct Reference {
  std::vector<double> at_stoi, at_analysis;
};
Reference reference_of(std::span<const float> samples, int rate);

struct Scores {
  std::optional<double> stoi, ncm, pause_db;
  std::optional<double> thump_db;  // not reported by the program: the bench's diagnostic
  double delay_ms = 0;  // how far the rendering lags the recording
};
// The battery for `rendering` (what the preview plays, 16-bit samples at `rate`) against the
// recording, over the time both have.
Scores judge(const Reference& reference, std::span<const std::int16_t> rendering, int rate);
// The same for what `records` (a checked stream without its end marker) play, without rendering
// them: the same scores, in a small part of the memory.
Scores judge_records(const Reference& reference, std::span<const std::uint8_t> records, int rate);

}  // namespace brimlet::prepare
