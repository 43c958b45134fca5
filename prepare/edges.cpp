#include "edges.h"

#include <algorithm>
#include <cmath>

#include "exact_math.h"

namespace brimlet::prepare {
namespace {

// A run of lows this long is a pause: a pause the ear hears (and a 20 ms frame 40 dB down) is
// this long at least, while the gaps between a quiet vowel's pulses are shorter.
constexpr double PAUSE_MS = 30;
// The rise of the highs' share at a burst's start and its fall at its end, raised cosines, slow
// against the 5 ms time constant of a 30 Hz coupling, so that what it passes of the step is the
// slope times that, and flat at their feet. A word's onset is most of what a listener (and STOI)
// takes from it, so the rise is kept short; its end costs little and falls more slowly.
constexpr double RISE_MS = 20, FALL_MS = 30;

// The first sample at or after `from` that starts a pause (a run of at least `pause` lows, or one
// that reaches the end), or the end.
std::size_t pause_from(const std::vector<std::uint8_t>& level, std::size_t from, std::size_t pause) {
  std::size_t lows = 0;
  for (std::size_t n = from; n < level.size(); ++n) {
    if (level[n]) {
      lows = 0;
      continue;
    }
    if (++lows >= pause) return n + 1 - lows;
  }
  return level.size() - lows;
}

// The share owed `in` samples into a raised cosine of `ms` at `rate`.
double eased(std::size_t in, double ms, int rate) {
  const double t = (static_cast<double>(in) + 0.5) / (ms * rate / 1000);
  return t >= 1 ? 1.0 : 0.5 - 0.5 * exact::cos(exact::PI * t);
}

}  // namespace

void ease_pause_edges(std::vector<std::uint8_t>& level, int rate) {
  const auto pause = std::max<std::size_t>(1, static_cast<std::size_t>(PAUSE_MS * rate / 1000));
  for (std::size_t start = 0; start < level.size();) {
    while (start < level.size() && !level[start]) ++start;
    if (start == level.size()) break;
    const std::size_t end = pause_from(level, start, pause);  // one past the burst's last high
    // Each pulse keeps as many of its highs, from its start, as the share owed over it, the
    // remainder carried to the next. Every pulse keeps one at least: its place says where the
    // wave crosses, which is what the band's formants are heard by, while its width is most of
    // what it plays below 200 Hz.
    double owed = 0;
    for (std::size_t n = start; n < end;) {
      if (!level[n]) {
        ++n;
        continue;
      }
      std::size_t pulse_end = n;
      while (pulse_end < end && level[pulse_end]) ++pulse_end;
      double want = owed;
      for (std::size_t k = n; k < pulse_end; ++k)
        want += std::min(eased(k - start, RISE_MS, rate), eased(end - 1 - k, FALL_MS, rate));
      const double kept = std::clamp(std::floor(want + 0.5), 1.0, static_cast<double>(pulse_end - n));
      owed = want - kept;
      for (auto k = n + static_cast<std::size_t>(kept); k < pulse_end; ++k) level[k] = 0;
      n = pulse_end;
    }
    start = end;
  }
}

}  // namespace brimlet::prepare
