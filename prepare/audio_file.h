// Reading any recording libsndfile reads, as mono, and bringing it to another rate with libsoxr.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "output.h"

namespace brimlet::prepare {

struct Recording {
  std::vector<float> mono;  // the channels' mean, about -1 to 1
  int rate = 0;
  int channels = 0;
  companion::FileIdentity identity;  // so that it is never written over
};

// Reads a whole recording. A failure saying what is wrong for a file that cannot be read, is not
// audio, or holds no samples.
companion::Outcome<Recording> read_recording(const std::filesystem::path& file);

// `mono` at `to` samples a second: round(frames x to / from) samples, by libsoxr's high quality.
std::vector<float> resample(const std::vector<float>& mono, int from, int to);

// round(frames x to / from), the length resample gives.
std::uint64_t resampled_length(std::uint64_t frames, int from, int to);

}  // namespace brimlet::prepare
