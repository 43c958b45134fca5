// One channel from many, as brimlet-prepare hears a recording. Pure, so that the page, which reads
// a recording its own way, mixes it to the same samples.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace brimlet::prepare {

// Appends to `mono` the mean of each frame of `interleaved` (`channels` samples a frame, about -1
// to 1), summed in double in the order of the channels.
void mix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& mono);

// The index of the first sample of `mono` that is not finite (NaN or infinite), if any: such a
// sample has no level to play, and would make every sample after it silent.
std::optional<std::size_t> first_non_finite(std::span<const float> mono);

// Brings `mono` within -1 to 1 where its peak lies beyond, by the smallest power of two that does:
// a float recording may hold any finite value, and a power of two scales every sample exactly,
// so that the methods, which hear only the shape, make of it what they make of the same shape
// within range. Samples within range are left as they are.
void bring_within_unit(std::span<float> mono);

}  // namespace brimlet::prepare
