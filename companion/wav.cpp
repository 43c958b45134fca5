/*
 * Builds the canonical header field by field, and in the other direction finds the layout of a WAV
 * file from its first bytes. The walk goes from chunk to chunk until the data chunk, by which time
 * the format chunk must have given rate, channels and frame size, and turns tag and bits into a
 * subtype number. encoding_of looks such a number up in a table for its name and sample size. Both
 * directions spell out little-endian order with shifts, so the host's byte order does not matter.
 */
#include "wav.h"

#include <cstring>

namespace brimlet::companion {
namespace {

// Lowest byte first: 44100 (0xAC44) in 4 bytes goes out as 44 AC 00 00. Bits above the given width
// are dropped.
void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// Byte by byte: GCC 12 takes an insert of the four for an overflow (-Wstringop-overflow).
void put_id(std::vector<std::uint8_t>& out, const char (&id)[5]) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(id[k]));
}

// The caller makes sure that four bytes from `at` are there.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool is(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

// The encoding libsndfile reads a WAV file's samples as, from the format chunk's tag and bits.
std::uint32_t subtype_of(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case 1:  // PCM: 8-bit WAV samples are unsigned, wider ones signed
      // A width between two sizes goes up to the next: 12 bits read as 16, 20 as 24.
      return bits <= 8 ? subtype::PCM_U8 : bits <= 16 ? subtype::PCM_16 : bits <= 24 ? subtype::PCM_24 : subtype::PCM_32;
    case 3: return bits > 32 ? subtype::DOUBLE : subtype::FLOAT;
    case 6: return subtype::ALAW;
    case 7: return subtype::ULAW;
    case 2: return subtype::MS_ADPCM;
    case 0x11: return subtype::IMA_ADPCM;
    case 0x31: return subtype::GSM610;
    default: return 0;  // none the table knows
  }
}

struct Row {
  std::uint32_t subtype;
  Encoding encoding;
};

// Every encoding libsndfile names, in its words; a test holds the names to libsndfile's own.
constexpr Row ENCODINGS[] = {
    {subtype::PCM_S8, {"Signed 8 bit PCM", 1}},
    {subtype::PCM_16, {"Signed 16 bit PCM", 2}},
    {subtype::PCM_24, {"Signed 24 bit PCM", 3}},
    {subtype::PCM_32, {"Signed 32 bit PCM", 4}},
    {subtype::PCM_U8, {"Unsigned 8 bit PCM", 1}},
    {subtype::FLOAT, {"32 bit float", 4}},
    {subtype::DOUBLE, {"64 bit float", 8}},
    {subtype::ULAW, {"U-Law", 1}},
    {subtype::ALAW, {"A-Law", 1}},
    {subtype::IMA_ADPCM, {"IMA ADPCM", 0}},
    {subtype::MS_ADPCM, {"Microsoft ADPCM", 0}},
    {subtype::GSM610, {"GSM 6.10", 0}},
    {0x0021, {"VOX ADPCM", 0}},
    {0x0022, {"16kbs NMS ADPCM", 0}},
    {0x0023, {"24kbs NMS ADPCM", 0}},
    {0x0024, {"32kbs NMS ADPCM", 0}},
    {0x0030, {"32kbs G721 ADPCM", 0}},
    {0x0031, {"24kbs G723 ADPCM", 0}},
    {0x0032, {"40kbs G723 ADPCM", 0}},
    {0x0040, {"12 bit DWVW", 0}},
    {0x0041, {"16 bit DWVW", 0}},
    {0x0042, {"24 bit DWVW", 0}},
    {0x0050, {"8 bit DPCM", 0}},
    {0x0051, {"16 bit DPCM", 0}},
    {0x0060, {"Vorbis", 0}},
    {0x0064, {"Opus", 0}},
    {0x0070, {"16 bit ALAC", 0}},
    {0x0071, {"20 bit ALAC", 0}},
    {0x0072, {"24 bit ALAC", 0}},
    {0x0073, {"32 bit ALAC", 0}},
    {0x0080, {"MPEG Layer I", 0}},
    {0x0081, {"MPEG Layer II", 0}},
    {0x0082, {"MPEG Layer III", 0}},
};

}  // namespace

std::vector<std::uint8_t> canonical_header(int rate, int channels, int sample_bits, std::uint32_t data_bytes) {
  const auto r = static_cast<std::uint32_t>(rate);
  // 16-bit stereo gives 2 * (16 / 8) = 4 bytes a frame.
  const auto block = static_cast<std::uint32_t>(channels * (sample_bits / 8));
  // The header alone: a preview writes gigabytes of samples behind it as they are rendered.
  std::vector<std::uint8_t> out;
  out.reserve(CANONICAL_HEADER);
  put_id(out, "RIFF");
  // RIFF's size leaves out its own id and size field: 1000 bytes of samples give 36 + 1000 = 1036.
  put_le(out, CANONICAL_HEADER - 8 + data_bytes, 4);
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put_le(out, 16, 4);  // the fmt chunk's size
  put_le(out, 1, 2);   // PCM
  put_le(out, static_cast<std::uint32_t>(channels), 2);
  put_le(out, r, 4);          // frames a second
  put_le(out, r * block, 4);  // bytes a second
  put_le(out, block, 2);      // bytes a frame
  put_le(out, static_cast<std::uint32_t>(sample_bits), 2);
  put_id(out, "data");
  put_le(out, data_bytes, 4);
  return out;
}

std::vector<std::uint8_t> canonical_wav(std::span<const std::uint8_t> samples, int rate) {
  std::vector<std::uint8_t> out = canonical_header(rate, 1, 8, static_cast<std::uint32_t>(samples.size()));
  out.reserve(CANONICAL_HEADER + samples.size());
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// `head` need only reach through the data chunk's id and size; `file_size` is what bounds the
// samples.
Outcome<WavLayout> walk_wav_chunks(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() < 12 || !is(head, 0, "RIFF") || !is(head, 8, "WAVE")) return Failure{"not a RIFF WAVE file"};
  WavLayout layout;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::uint32_t size = u32(head, at + 4);
    if (is(head, at, "fmt ")) {
      // Leaves the loop with have_format still false, so the failure names the format chunk.
      if (size < 16 || at + 8 + 16 > head.size()) break;
      layout.tag = u16(head, at + 8);
      layout.channels = u16(head, at + 10);
      // A rate of 2^31 or more turns negative here and is refused at the data chunk.
      layout.rate = static_cast<int>(u32(head, at + 12));
      layout.block = u16(head, at + 20);
      layout.bits = u16(head, at + 22);
      // WAVE_FORMAT_EXTENSIBLE names the real encoding in the first two bytes of its GUID.
      if (layout.tag == 0xFFFE && size >= 40 && at + 8 + 26 <= head.size()) layout.tag = u16(head, at + 8 + 24);
      have_format = true;
    } else if (is(head, at, "data")) {
      if (!have_format) break;
      if (layout.channels == 0 || layout.rate <= 0 || layout.block == 0)
        return Failure{"its format chunk gives no channels, rate or frame size"};
      layout.data_offset = at + 8;
      // The declared size may be more than the file holds, as in one cut short, so the smaller
      // counts: 1000 declared, 502 there and 4-byte frames give 125 frames, the odd 2 bytes
      // dropped.
      const std::uint64_t room = file_size > at + 8 ? file_size - (at + 8) : 0;
      const std::uint64_t data = size < room ? size : room;
      layout.frames = data / layout.block;
      layout.subtype = subtype_of(layout.tag, layout.bits);
      return layout;
    }
    // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. A step past the
    // end of `head` ends the walk, and a data chunk out there counts as missing.
    at += 8 + static_cast<std::size_t>(size) + (size & 1U);
  }
  return Failure{have_format ? "no data chunk" : "no format chunk before the samples"};
}

Encoding encoding_of(std::uint32_t subtype) {
  for (const Row& row : ENCODINGS)
    if (row.subtype == subtype) return row.encoding;
  // Reached with 0 as well, which no row has and subtype_of gives for a tag it does not list.
  return {"an unknown encoding", 0};
}

}  // namespace brimlet::companion
