// The dense method's search: the pin's levels that play a target best for what they cost. Between
// compact, which spends a toggle only on a zero crossing, and hifi, which toggles at almost every
// other sample to push its noise above the band, dense spends a few thousand toggles a second
// where they buy the most: each toggle is a record of the stream, so the levels chosen are those
// that minimise the audible error plus a price for every toggle. Pure, like the other methods.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brimlet::prepare {

struct DenseSettings {
  double toggle_cost;  // the price of a toggle, in the squared error of one sample at full scale
  double emphasis;     // how much the error's high frequencies weigh: 0 flat, towards 1 steeper
  double heard_hz;     // where the error stops counting: a low-pass of the weighting
  int paths;           // the candidates the search keeps at each sample
};

// The target a recording's samples make: its band (100 Hz to 4 kHz) where it sounds, by the gate
// compact uses, which follows the recording's noise floor, faded in and out; quiet passages raised
// towards loud ones by `compression`; `amplitude` times the loudest passage. The pin cannot go
// below low, so it plays the target's positive half-waves, as compact plays its positive
// half-waves' starts, and rests low in the pauses, where it costs nothing. The search is free to
// hold it high past 1: driven harder than it can play, the pin spends its toggles on the shape of
// each half-wave rather than on its height. Made in methods.cpp, beside the gate.
struct DenseShape {
  double amplitude;
  double compression;  // 0 leaves loudness alone; 1 plays every passage alike
};
std::vector<double> dense_target(std::span<const float> samples, int rate, const DenseShape& shape);

// Levels (1 high, 0 low) for `target`, in the pin's own units (0 low to 1 high), at `rate`: of the
// candidate level sequences kept, the one whose error (target less pin, weighted towards what a
// listener hears) costs least, plus toggle_cost for every change of level. The same bytes on
// every machine.
std::vector<std::uint8_t> dense_search(std::span<const double> target, int rate, const DenseSettings& settings);

inline constexpr DenseShape DENSE_SHAPE{2.2, 0.2};
// The settings dense runs at `rate`.
DenseSettings dense_settings(int rate);

}  // namespace brimlet::prepare
