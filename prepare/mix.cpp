/*
 * Averages interleaved channels into mono, finds unplayable samples and scales down loud ones; the
 * scaling relies on finite input, so the finite check belongs before it.
 */
#include "mix.h"

#include <cmath>

namespace brimlet::prepare {

void mix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono) {
  // Integer division drops a trailing partial frame: 7 samples in 2 channels give 3 frames.
  // `channels` must not be zero.
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono.push_back(static_cast<float>(sum / static_cast<double>(channels)));
  }
}

std::optional<std::size_t> first_non_finite(std::span<const float> mono) {
  for (std::size_t n = 0; n < mono.size(); ++n)
    if (!std::isfinite(mono[n])) return n;
  return std::nullopt;
}

void bring_within_unit(std::span<float> mono) {
  float peak = 0;
  for (float v : mono) peak = std::fmax(peak, std::fabs(v));
  if (!(peak > 1)) return;
  int exponent = 0;
  std::frexp(peak, &exponent);  // peak = m x 2^exponent, 0.5 <= m < 1
  // A peak of 3 gives exponent 2, so 3 becomes 0.75.
  for (float& v : mono) v = std::ldexp(v, -exponent);
}

}  // namespace brimlet::prepare
