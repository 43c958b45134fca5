// Reading any recording libsndfile reads, as mono, and bringing it to another rate with libsoxr.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "choice.h"
#include "failure.h"
#include "output.h"

namespace brimlet::prepare {

// What a recording's header says, known before a sample is read.
struct RecordingHeader {
  int rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;          // as the header counts them; a cut file may hold fewer
  std::optional<companion::FileIdentity> identity;  // so that it is never written over
};

struct Recording {
  std::vector<float> mono;  // the channels' mean, within -1 to 1
  int rate = 0;
  int channels = 0;
  std::optional<companion::FileIdentity> identity;
  bool cut_short = false;  // it holds fewer frames than its header promises
};

// Refuses a recording from its header alone, before its samples are read (and held).
using HeaderCheck = std::function<companion::Done(const RecordingHeader&)>;

// Reads a whole recording, or standard input where `file` is "-". A failure saying what is wrong
// for a file that cannot be read, is not audio, holds no samples or a sample that is not a
// number, or that `check` refuses by its header. Samples beyond -1 to 1 (a float recording may
// hold any) are brought within it by a power of two, which changes nothing else of them.
companion::Outcome<Recording> read_recording(const std::string& file, const HeaderCheck& check);

// `mono` at `to` samples a second: resampled_length samples, by libsoxr's high quality
// on its scalar path, so that the bytes are those of every machine whatever its vector unit.
std::vector<float> resample(const std::vector<float>& mono, int from, int to);

}  // namespace brimlet::prepare
