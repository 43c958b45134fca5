// The few filters preparing and measuring need: Butterworth low-, high- and band-passes as
// cascades of second-order sections, designed by the bilinear transform with exact_math, so that
// their coefficients, and every sample through them, come out the same on every machine.
#pragma once

#include <vector>

namespace brimlet::prepare {

// One second-order section, transposed direct form II (a first-order one has b2 = a2 = 0).
struct Section {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;

  double step(double x) {
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
  }
};

class Filter {
 public:
  double step(double x) {
    for (Section& s : sections_) x = s.step(x);
    return x;
  }
  void reset() {
    for (Section& s : sections_) s.s1 = s.s2 = 0;
  }
  // |H| at `hz`, for a filter working at `rate`.
  double gain_at(double hz, double rate) const;

  std::vector<Section> sections_;
};

// Butterworth filters of `order` (1 to 8) with their -3 dB point at `hz`.
Filter butterworth_lowpass(int order, double hz, double rate);
Filter butterworth_highpass(int order, double hz, double rate);
// A Butterworth band-pass from `low_hz` to `high_hz`, made from a prototype of `order`: 2 x order
// poles, unit gain at the geometric centre.
Filter butterworth_bandpass(int order, double low_hz, double high_hz, double rate);

// The denominator 1 + d1 z^-1 + ... + dN z^-N of a digital Butterworth high-pass of `order` whose
// -3 dB point is `fraction` of the sample rate (0 to 0.5): the poles of a noise-shaping filter.
std::vector<double> butterworth_highpass_poles(int order, double fraction);

}  // namespace brimlet::prepare
