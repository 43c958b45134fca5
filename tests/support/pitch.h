// Where a rendering's power lies: what "a tone comes out at its pitch" means for a pin that can
// only be high or low, whose wave is never the tone's own.
#pragma once

#include <cmath>
#include <numbers>
#include <span>

namespace brimlet::test {

// The power of `signal` at `hz`, by Goertzel's recurrence.
template <typename Sample>
double power_at(std::span<const Sample> signal, double hz, int rate) {
  const double c = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (Sample v : signal) {
    const double s = static_cast<double>(v) + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency from `from` to `to` Hz, in steps of `step`, at which `signal` is strongest.
template <typename Sample>
double strongest_frequency(std::span<const Sample> signal, int rate, double from, double to, double step) {
  double best = from, most = -1;
  for (double hz = from; hz <= to; hz += step) {
    const double p = power_at(signal, hz, rate);
    if (p > most) {
      most = p;
      best = hz;
    }
  }
  return best;
}

}  // namespace brimlet::test
