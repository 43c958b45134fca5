// A recording's format as the page learns it from the bytes it was given: what libsndfile tells
// brimlet-preview, for the RIFF WAVE files brimlet takes. Pure, so it runs in the page's Worker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "recording.h"

namespace brimlet::web {

struct WavHeader {
  preview::RecordingFormat format;
  std::uint32_t byte_rate = 0;  // the fmt chunk's bytes a second: the rate a player is given
};

// Walks the chunks of `head` (the file's first bytes; `file_size` is the whole file's) to the
// start of the samples. Nothing, with `error` set, when it is not a WAV file with a format and a
// data chunk.
std::optional<WavHeader> read_wav_header(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                         std::string& error);

}  // namespace brimlet::web
