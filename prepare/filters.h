// The few filters preparing and measuring need: Butterworth low-, high- and band-passes as
// cascades of second-order sections, designed by the bilinear transform with exact_math, so that
// their coefficients, and every sample through them, come out the same on every machine.
#pragma once

#include <span>
#include <utility>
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

class Filter;
// Butterworth filters of `order` (1 to 8) with their -3 dB point at `hz`.
Filter butterworth_lowpass(int order, double hz, double rate);
Filter butterworth_highpass(int order, double hz, double rate);
// A Butterworth band-pass from `low_hz` to `high_hz`, made from a prototype of `order`: 2 x order
// poles, unit gain at the geometric centre.
Filter butterworth_bandpass(int order, double low_hz, double high_hz, double rate);

// A cascade of sections. Only the designs below make one, so that whatever is filtered went
// through sections a design placed and scaled; followed_by is how two of them become one.
class Filter {
 public:
  Filter() = default;  // passes every sample through unchanged

  double step(double x) {
    for (Section& s : sections_) x = s.step(x);
    return x;
  }
  void reset() {
    for (Section& s : sections_) s.s1 = s.s2 = 0;
  }
  // This filter, then `next`: a sample goes through this one's sections and then through next's,
  // each keeping the state it had.
  Filter followed_by(const Filter& next) const;
  // |H| at `hz`, for a filter working at `rate`.
  double gain_at(double hz, double rate) const;
  // To be read, for what the filter is; a change goes through a design.
  std::span<const Section> sections() const { return sections_; }

 private:
  explicit Filter(std::vector<Section> sections) : sections_(std::move(sections)) {}
  // Scaled through its first section to unit gain at `hz`.
  void normalise(double hz, double rate);

  friend Filter butterworth_lowpass(int, double, double);
  friend Filter butterworth_highpass(int, double, double);
  friend Filter butterworth_bandpass(int, double, double, double);

  std::vector<Section> sections_;
};

// The denominator 1 + d1 z^-1 + ... + dN z^-N of a digital Butterworth high-pass of `order` whose
// -3 dB point is `fraction` of the sample rate (0 to 0.5): the poles of a noise-shaping filter.
std::vector<double> butterworth_highpass_poles(int order, double fraction);

}  // namespace brimlet::prepare
