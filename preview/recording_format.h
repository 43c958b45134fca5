// A recording's format as brimlet-preview weighs it, its encoding named by the WAV module's table
// (wav.h). Pure: brimlet-preview fills it from libsndfile, the page from its own reading
// of the WAV file, and both then say the same of it.
#pragma once

#include <cstdint>
#include <string>

#include "bit_format.h"
#include "wav.h"

namespace brimlet::preview {

// The fastest rate a preview plays at: more than any board's player.
inline constexpr int MAX_PLAYED_RATE = 1000000;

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
  // that keeps the recording's length, and the one its player is built for. Computed in 64 bits,
  // as a header's rate times its frame's bytes may exceed an int.
  std::uint64_t exact_byte_rate() const {
    const auto r = static_cast<std::uint64_t>(rate > 0 ? rate : 0);
    if (frame_bytes > 0) return r * static_cast<std::uint64_t>(frame_bytes);
    if (frames == 0) return r;
    // taken() is at most brimlet's sample cap, below 2^26, and the rate below 2^32.
    return (taken() * r + frames / 2) / frames;
  }
  // That rate where a player plays it, 1 to MAX_PLAYED_RATE; 0 where none does.
  int byte_rate() const {
    const std::uint64_t r = exact_byte_rate();
    return r >= 1 && r <= MAX_PLAYED_RATE ? static_cast<int>(r) : 0;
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
