#include "wav_file.h"

#include <algorithm>
#include <cstring>

namespace brimlet::web {
namespace {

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

// libsndfile's names for the encodings a WAV file may hold, so the warning reads as the
// preview's does.
std::string encoding_of(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case 1:  // PCM: 8-bit WAV samples are unsigned, wider ones signed
      if (bits <= 8) return "Unsigned 8 bit PCM";
      return "Signed " + std::to_string(bits > 24 ? 32 : bits > 16 ? 24 : 16) + " bit PCM";
    case 3: return bits > 32 ? "64 bit float" : "32 bit float";
    case 6: return "A-Law";
    case 7: return "U-Law";
    case 2: return "Microsoft ADPCM";
    case 0x11: return "IMA ADPCM";
    case 0x31: return "GSM 6.10";
    default: return "an unknown encoding";
  }
}

// Bytes a sample holds, as brimlet-preview counts them for the byte rate; 0 for a compressed
// encoding, whose byte rate comes from the file's size.
int sample_bytes(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case 1: return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 ? 3 : 4;
    case 3: return bits > 32 ? 8 : 4;
    case 6: case 7: return 1;
    default: return 0;
  }
}

}  // namespace

std::optional<WavHeader> read_wav_header(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                         std::string& error) {
  if (head.size() < 12 || !is(head, 0, "RIFF") || !is(head, 8, "WAVE")) {
    error = "not a RIFF WAVE file";
    return std::nullopt;
  }
  WavHeader h;
  h.format.file_size = file_size;
  std::uint16_t tag = 0, bits = 0, block = 0;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::uint32_t size = u32(head, at + 4);
    if (is(head, at, "fmt ")) {
      if (size < 16 || at + 8 + 16 > head.size()) break;
      tag = u16(head, at + 8);
      h.format.channels = u16(head, at + 10);
      h.format.rate = static_cast<int>(u32(head, at + 12));
      block = u16(head, at + 20);
      bits = u16(head, at + 22);
      // WAVE_FORMAT_EXTENSIBLE names the real encoding in the first two bytes of its GUID.
      if (tag == 0xFFFE && size >= 40 && at + 8 + 26 <= head.size()) tag = u16(head, at + 8 + 24);
      have_format = true;
    } else if (is(head, at, "data")) {
      if (!have_format) break;
      if (h.format.channels == 0 || h.format.rate <= 0 || block == 0) {
        error = "its format chunk gives no channels, rate or frame size";
        return std::nullopt;
      }
      h.format.data_offset = at + 8;
      const std::uint64_t room = file_size > at + 8 ? file_size - (at + 8) : 0;
      const std::uint64_t data = size < room ? size : room;
      h.format.frames = data / block;
      h.tag = tag;
      h.bits = bits;
      h.block = block;
      h.format.unsigned_8bit = tag == 1 && bits == 8;
      h.format.frame_bytes = sample_bytes(tag, bits) * h.format.channels;
      h.format.encoding = encoding_of(tag, bits);
      return h;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1U);
  }
  error = have_format ? "no data chunk" : "no format chunk before the samples";
  return std::nullopt;
}

std::optional<std::vector<float>> read_mono(std::span<const std::uint8_t> file, const WavHeader& header) {
  const auto& f = header.format;
  const unsigned bytes = header.bits / 8U;
  const bool pcm = header.tag == 1 && header.bits % 8 == 0 && bytes >= 1 && bytes <= 4;
  const bool floats = header.tag == 3 && header.bits == 32;
  const auto channels = static_cast<std::size_t>(f.channels);
  if ((!pcm && !floats) || header.block != bytes * channels || f.data_offset > file.size()) return std::nullopt;
  const std::size_t frames = static_cast<std::size_t>(
      std::min<std::uint64_t>(f.frames, (file.size() - f.data_offset) / header.block));
  // A power of two, so scaling loses nothing beyond the conversion to float itself.
  const float scale = 1.0f / static_cast<float>(1ULL << (8 * bytes - 1));
  std::vector<float> mono(frames);
  const std::uint8_t* p = file.data() + f.data_offset;
  for (std::size_t n = 0; n < frames; ++n) {
    double sum = 0;
    for (std::size_t c = 0; c < channels; ++c, p += bytes) {
      float v;
      if (floats) {
        const std::uint32_t w = u32(std::span(p, 4), 0);
        std::memcpy(&v, &w, sizeof v);
      } else if (bytes == 1) {
        v = static_cast<float>(static_cast<int>(p[0]) - 128) * scale;
      } else {
        // Sign-extended from the top byte, the lower bytes below it.
        std::int32_t x = static_cast<std::int8_t>(p[bytes - 1]);
        for (unsigned k = bytes - 1; k-- > 0;) x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8 | p[k]);
        v = static_cast<float>(x) * scale;
      }
      sum += v;
    }
    mono[n] = static_cast<float>(sum / static_cast<double>(channels));
  }
  return mono;
}

std::vector<float> mix_to_mono(std::span<const std::span<const float>> channels) {
  std::size_t frames = channels.empty() ? 0 : channels[0].size();
  for (const auto& c : channels) frames = std::min(frames, c.size());
  std::vector<float> mono(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    double sum = 0;
    for (const auto& c : channels) sum += c[n];
    mono[n] = static_cast<float>(sum / static_cast<double>(channels.size()));
  }
  return mono;
}

}  // namespace brimlet::web
