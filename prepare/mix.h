// One channel from many, as brimlet-prepare hears a recording. Pure, so that the page, which reads
// a recording its own way, mixes it to the same samples.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace brimlet::prepare {

// Appends to `mono` the mean of each frame of `interleaved` (`channels` samples a frame, about -1
// to 1), summed in double in the order of the channels.
void mix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono);

}  // namespace brimlet::prepare
