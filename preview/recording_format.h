// A recording's format as brimlet-preview weighs it, and the names and sizes of the encodings its
// samples may have. Pure: brimlet-preview fills it from libsndfile, the page from its own reading
// of the WAV file, and both then say the same of it.
#pragma once

#include <cstdint>
#include <string>

#include "bit_format.h"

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

// The encodings of samples by libsndfile's numbers for them (the SF_FORMAT_* subtypes), which the
// page's reader uses too. These are the ones a WAV file names; the table knows every one
// libsndfile does.
namespace subtype {
inline constexpr std::uint32_t PCM_S8 = 0x0001;
inline constexpr std::uint32_t PCM_16 = 0x0002;
inline constexpr std::uint32_t PCM_24 = 0x0003;
inline constexpr std::uint32_t PCM_32 = 0x0004;
inline constexpr std::uint32_t PCM_U8 = 0x0005;
inline constexpr std::uint32_t FLOAT = 0x0006;
inline constexpr std::uint32_t DOUBLE = 0x0007;
inline constexpr std::uint32_t ULAW = 0x0010;
inline constexpr std::uint32_t ALAW = 0x0011;
inline constexpr std::uint32_t IMA_ADPCM = 0x0012;
inline constexpr std::uint32_t MS_ADPCM = 0x0013;
inline constexpr std::uint32_t GSM610 = 0x0020;
}  // namespace subtype

struct Encoding {
  const char* name;  // libsndfile's name, so that the warning reads alike wherever it is made
  int sample_bytes;  // bytes a sample holds; 0 when compressed, whose byte rate comes from the
                     // file's size instead
};

// What the table says of `subtype`: "an unknown encoding" of no known size when it is not there.
Encoding encoding_of(std::uint32_t subtype);

// Sets the format's encoding and the bytes of its frames (its channels known) from `subtype`.
// Whether it is the unsigned 8-bit brimlet is made for is the reader's to say.
void set_encoding(RecordingFormat& format, std::uint32_t subtype);

}  // namespace brimlet::preview
