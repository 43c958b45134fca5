// A WAV file as the page reads it from the bytes it was given: its format, as libsndfile tells
// brimlet-preview, and its samples as one channel, as brimlet-prepare reads them. Pure, so it
// runs in the page's Worker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "failure.h"
#include "recording_format.h"

namespace brimlet::web {

struct WavHeader {
  preview::RecordingFormat format;
  std::uint16_t tag = 0;        // the encoding's number (1 PCM, 3 float)
  std::uint16_t bits = 0;       // bits a sample
  std::uint16_t block = 0;      // bytes a frame
};

// The format of the file whose first bytes are `head` (`file_size` is the whole file's), by the
// WAV module's walk over its chunks. A failure when it is not a WAV file with a format and a data
// chunk.
companion::Outcome<WavHeader> read_wav_header(std::span<const std::uint8_t> head, std::uint64_t file_size);

// The channels' mean of every frame, each sample scaled to about -1 to 1 as libsndfile reads it
// as float (PCM by a power of two, float as it is), the mean taken in double. Nothing for an
// encoding other than 8- to 32-bit PCM and 32-bit float, which the browser decodes instead.
std::optional<std::vector<float>> read_mono(std::span<const std::uint8_t> file, const WavHeader& header);

// Whether read_mono reads this encoding; and the frames of `frames` (whole frames of the data
// chunk, however it is cut) appended to `mono` as read_mono reads them, so that a recording can
// be read a piece at a time.
bool mono_readable(const WavHeader& header);
void append_mono(std::span<const std::uint8_t> frames, const WavHeader& header, std::vector<float>& mono);

// The mean of `channels` (each a channel's samples), frame by frame, as read_mono takes it.
std::vector<float> mix_channels(std::span<const std::span<const float>> channels);

}  // namespace brimlet::web
