/*
 * Averages interleaved channels into one, a frame at a time.
 */
#include "mix.h"

namespace brimlet::prepare {

void mix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono) {
  // Rounds down: 7 samples in 2 channels make 3 frames, the last sample ignored.
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono.push_back(static_cast<float>(sum / static_cast<double>(channels)));
  }
}

}  // namespace brimlet::prepare
