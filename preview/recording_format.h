// A recording's format as brimlet-preview weighs it, its encoding named by the WAV module's table
// (wav.h). Pure: brimlet-preview fills it from libsndfile, the page from its own reading
// of the WAV file, and both then say the same of it.
#pragma once

#include <cstdint>
#include <string>

#include "bit_format.h"
#include "wav.h"

namespace brimlet::preview {

struct RecordingFormat {
  int rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t data_offset = 0;  // where the samples start in the file
  std::uint64_t file_size = 0;
  int frame_bytes = 0;            // bytes a frame holds, all channels; 0 when unknown
  bool unsigned_8bit = false;     // the one sample format brimlet is made for
  std::string encoding;           // the reader's name for it, e.g. "Signed 16 bit PCM"

  bool as_brimlet_expects() const {
    return unsigned_8bit && channels == 1 && data_offset == HEADER_SIZE;
  }
  // Bytes a second: the rate at which brimlet's samples (every byte) were recorded, so the rate
  // that keeps the recording's length, and the one its player is built for.
  int byte_rate() const {
    if (frame_bytes > 0) return rate * frame_bytes;
    if (frames == 0) return rate;
    return static_cast<int>((taken() * static_cast<std::uint64_t>(rate) + frames / 2) / frames);
  }
  // The bytes brimlet took from it as samples.
  std::uint64_t taken() const {
    const std::uint64_t after = file_size > HEADER_SIZE ? file_size - HEADER_SIZE : 0;
    return after < MAX_SAMPLES ? after : MAX_SAMPLES;
  }
};

// Sets the format's encoding and the bytes of its frames (its channels known) from `subtype`, one
// of companion::subtype.
// Whether it is the unsigned 8-bit brimlet is made for is the reader's to say.
void set_encoding(RecordingFormat& format, std::uint32_t subtype);

}  // namespace brimlet::preview
