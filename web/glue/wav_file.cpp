/*
 * Turns the bytes of a WAV file, or channels already decoded, into one channel of floats. Reading
 * a file takes two steps: read_wav_header walks the chunks and records the encoding, the frame
 * size and where the samples start, then read_mono uses that header to decode the samples in
 * place. The header has to come from the same bytes, since read_mono takes its offset and frame
 * count from it. Both read_mono and mix_channels pass a sample lookup to mixed, which does the
 * blockwise mixing.
 */
#include "wav_file.h"

#include <algorithm>
#include <cstring>

#include "mix.h"

namespace brimlet::web {
namespace {

// Little-endian whatever the host's order. There is no bounds check, so the caller must ensure
// that at + 4 lies within b.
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

// One channel of `frames` frames of `channels` samples, sample(frame, channel) each, mixed as
// brimlet-prepare mixes what libsndfile reads: a block of frames at a time.
template <typename Sample>
std::vector<float> mixed(std::size_t frames, std::size_t channels, Sample sample) {
  constexpr std::size_t BLOCK = 4096;
  std::vector<float> block(BLOCK * channels), mono;
  mono.reserve(frames);
  for (std::size_t first = 0; first < frames; first += BLOCK) {
    const std::size_t count = std::min(BLOCK, frames - first);
    for (std::size_t n = 0; n < count; ++n)
      for (std::size_t c = 0; c < channels; ++c) block[n * channels + c] = sample(first + n, c);
    // The last block may be short: 10000 frames go as 4096, 4096 and 1808. Passing only the filled
    // part keeps the previous block's frames out of the mix.
    prepare::mix_to_mono(std::span(block).first(count * channels), channels, mono);
  }
  return mono;
}

// The encoding libsndfile reads a WAV file's samples as, from the format chunk's tag and bits.
std::uint32_t subtype_of(std::uint16_t tag, std::uint16_t bits) {
  switch (tag) {
    case 1:  // PCM: 8-bit WAV samples are unsigned, wider ones signed
      return bits <= 8    ? preview::subtype::PCM_U8
             : bits <= 16 ? preview::subtype::PCM_16
             : bits <= 24 ? preview::subtype::PCM_24
                          : preview::subtype::PCM_32;
    case 3: return bits > 32 ? preview::subtype::DOUBLE : preview::subtype::FLOAT;
    case 6: return preview::subtype::ALAW;
    case 7: return preview::subtype::ULAW;
    case 2: return preview::subtype::MS_ADPCM;
    case 0x11: return preview::subtype::IMA_ADPCM;
    case 0x31: return preview::subtype::GSM610;
    default: return 0;  // none the table knows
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
  // Only a chunk's 8-byte header must lie within head, so a head that ends early in the sample
  // data still gives a full result.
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
      // A rate above the int range turns negative in the cast and is refused here too. A zero
      // block would divide by zero below.
      if (h.format.channels == 0 || h.format.rate <= 0 || block == 0) {
        error = "its format chunk gives no channels, rate or frame size";
        return std::nullopt;
      }
      h.format.data_offset = at + 8;
      // The chunk's stated size may exceed what the file holds, so the smaller counts. With data
      // at offset 44 of a 1044-byte file, a size of 0xFFFFFFFF gives 1000 bytes, or 250 frames of
      // 4 bytes.
      const std::uint64_t room = file_size > at + 8 ? file_size - (at + 8) : 0;
      const std::uint64_t data = size < room ? size : room;
      h.format.frames = data / block;
      h.tag = tag;
      h.bits = bits;
      h.block = block;
      h.format.unsigned_8bit = tag == 1 && bits == 8;
      preview::set_encoding(h.format, subtype_of(tag, bits));
      return h;
    }
    // Chunks are padded to an even length that their size leaves out: a size of 5 advances 8 + 5 +
    // 1 = 14 bytes.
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
  // Frames must be tightly packed, as the lookup below steps by bytes * channels: 16-bit stereo
  // needs a block of 4.
  if ((!pcm && !floats) || header.block != bytes * channels || f.data_offset > file.size()) return std::nullopt;
  const std::size_t frames = static_cast<std::size_t>(
      std::min<std::uint64_t>(f.frames, (file.size() - f.data_offset) / header.block));
  // A power of two, so scaling loses nothing beyond the conversion to float itself.
  const float scale = 1.0f / static_cast<float>(1ULL << (8 * bytes - 1));
  const std::uint8_t* samples = file.data() + f.data_offset;
  return mixed(frames, channels, [&](std::size_t frame, std::size_t channel) {
    const std::uint8_t* p = samples + (frame * channels + channel) * bytes;
    if (floats) {
      float v;
      const std::uint32_t w = u32(std::span(p, 4), 0);
      std::memcpy(&v, &w, sizeof v);
      return v;
    }
    // 8-bit samples centre on 128: 0 becomes -1 and 255 becomes 127/128.
    if (bytes == 1) return static_cast<float>(static_cast<int>(p[0]) - 128) * scale;
    // Sign-extended from the top byte, the lower bytes below it.
    std::int32_t x = static_cast<std::int8_t>(p[bytes - 1]);
    // Runs from the second-highest byte down to byte 0. For 24 bits, 00 00 80 starts at -128 and
    // ends at -8388608, which scales to -1.
    for (unsigned k = bytes - 1; k-- > 0;) x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8 | p[k]);
    return static_cast<float>(x) * scale;
  });
}

// Channels of unequal length are cut to the shortest, so no lookup runs past an end. No channels
// give an empty result.
std::vector<float> mix_channels(std::span<const std::span<const float>> channels) {
  std::size_t frames = channels.empty() ? 0 : channels[0].size();
  for (const auto& c : channels) frames = std::min(frames, c.size());
  return mixed(frames, channels.size(),
               [&](std::size_t frame, std::size_t channel) { return channels[channel][frame]; });
}

}  // namespace brimlet::web
