// What the companions and the page know of WAV files: the canonical 44-byte header both programs
// write, the walk over a file's chunks to its samples, and the names and sizes of the encodings a
// file's samples may have. Pure: the page reads its WAV files with it in place of libsndfile.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "failure.h"

namespace brimlet::companion {

// The bytes of the canonical header: RIFF, a 16-byte format chunk, then the data chunk's head.
inline constexpr std::uint32_t CANONICAL_HEADER = 44;

// The canonical header of a PCM file of `data_bytes` of samples: `channels` channels of
// `sample_bits` (8 unsigned, or 16, 24, 32 signed) at `rate` frames a second. No pad byte
// follows an odd count, though RIFF asks for one: brimlet would play it as a sample.
std::vector<std::uint8_t> canonical_header(int rate, int channels, int sample_bits, std::uint32_t data_bytes);

// A canonical file: the header brimlet skips, then `samples`, unsigned 8-bit mono.
std::vector<std::uint8_t> canonical_wav(std::span<const std::uint8_t> samples, int rate);

// Where a WAV file's samples are and how they are written, as its chunks tell.
struct WavLayout {
  int rate = 0;
  int channels = 0;
  std::uint64_t frames = 0;       // whole frames of the data chunk that the file holds
  std::uint64_t data_offset = 0;  // where the samples start
  std::uint16_t tag = 0;          // the encoding's number (1 PCM, 3 float), the real one when extensible
  std::uint16_t bits = 0;         // bits a sample
  std::uint16_t block = 0;        // bytes a frame
  std::uint32_t subtype = 0;      // the encoding libsndfile reads the samples as (subtype below); 0 unknown
};

// Walks the chunks of `head` (the file's first bytes; `file_size` is the whole file's) to the
// start of the samples. A failure when it is not a WAV file with a format and a data chunk.
Outcome<WavLayout> walk_wav_chunks(std::span<const std::uint8_t> head, std::uint64_t file_size);

// The encodings of samples by libsndfile's numbers for them (the SF_FORMAT_* subtypes). These are
// the ones a WAV file names; the table knows every one libsndfile does.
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
  const char* name;  // libsndfile's name, so that a warning reads alike wherever it is made
  int sample_bytes;  // bytes a sample holds; 0 when compressed, whose byte rate comes from the
                     // file's size instead
};

// What the table says of `subtype`: "an unknown encoding" of no known size when it is not there.
Encoding encoding_of(std::uint32_t subtype);

}  // namespace brimlet::companion
