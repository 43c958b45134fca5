/*
 * Reads a WAV file's header and turns its samples into one channel of floats. The header comes
 * first, since its tag, bits and block decide whether and how the samples can be decoded. A whole
 * file goes through `read_mono`, which checks the encoding and the bounds; a caller with pieces
 * makes those checks itself and calls `append_mono` for each. Channels already decoded to floats
 * enter by `mix_channels`, and both routes end in `mix_into`, so they mix alike.
 */
#include "wav_file.h"

#include <algorithm>
#include <cstring>

#include "mix.h"
#include "wav.h"

namespace brimlet::web {
namespace {

// Little-endian, with no bounds check: `at + 3` must lie inside `b`. Each byte is widened before
// its shift, so a top byte of 0x80 or more doesn't shift into an int's sign bit.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// One channel of `frames` frames of `channels` samples, sample(frame, channel) each, mixed as
// brimlet-prepare mixes what libsndfile reads: a block of frames at a time, appended to `mono`.
template <typename Sample>
void mix_into(std::vector<float>& mono, std::size_t frames, std::size_t channels, Sample sample) {
  constexpr std::size_t BLOCK = 4096;
  std::vector<float> block(BLOCK * channels);
  for (std::size_t first = 0; first < frames; first += BLOCK) {
    // The last block may be short: 10000 frames go as 4096, 4096 and 1808, and `first` below keeps
    // the previous block's leftovers out of the mix.
    const std::size_t count = std::min(BLOCK, frames - first);
    for (std::size_t n = 0; n < count; ++n)
      for (std::size_t c = 0; c < channels; ++c) block[n * channels + c] = sample(first + n, c);
    prepare::mix_to_mono(std::span(block).first(count * channels), channels, mono);
  }
}

}  // namespace

companion::Outcome<WavHeader> read_wav_header(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  const auto layout = companion::walk_wav_chunks(head, file_size);
  if (!layout) return companion::Failure{layout.why()};
  WavHeader h;
  h.format.rate = layout->rate;
  h.format.channels = layout->channels;
  h.format.frames = layout->frames;
  h.format.data_offset = layout->data_offset;
  h.format.file_size = file_size;
  h.format.unsigned_8bit = layout->tag == 1 && layout->bits == 8;
  preview::set_encoding(h.format, layout->subtype);
  h.tag = layout->tag;
  h.bits = layout->bits;
  h.block = layout->block;
  return h;
}

// The block must be exactly the samples' size, because `append_mono` counts frames by block but
// steps by bytes times channels: 24-bit stereo needs 6. This also rules out a zero block, by which
// both readers divide.
bool mono_readable(const WavHeader& header) {
  const unsigned bytes = header.bits / 8U;
  const bool pcm = header.tag == 1 && header.bits % 8 == 0 && bytes >= 1 && bytes <= 4;
  const bool floats = header.tag == 3 && header.bits == 32;
  return (pcm || floats) && header.format.channels > 0 &&
         header.block == bytes * static_cast<unsigned>(header.format.channels);
}

// Needs a header that passed `mono_readable`; bytes after the last whole frame are dropped.
void append_mono(std::span<const std::uint8_t> frames, const WavHeader& header, std::vector<float>& mono) {
  const unsigned bytes = header.bits / 8U;
  const bool floats = header.tag == 3;
  const auto channels = static_cast<std::size_t>(header.format.channels);
  // A power of two, so scaling loses nothing beyond the conversion to float itself.
  const float scale = 1.0f / static_cast<float>(1ULL << (8 * bytes - 1));
  const std::uint8_t* samples = frames.data();
  mix_into(mono, frames.size() / header.block, channels, [&](std::size_t frame, std::size_t channel) {
    const std::uint8_t* p = samples + (frame * channels + channel) * bytes;
    if (floats) {
      float v;
      const std::uint32_t w = u32(std::span(p, 4), 0);
      std::memcpy(&v, &w, sizeof v);
      return v;
    }
    // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0.
    if (bytes == 1) return static_cast<float>(static_cast<int>(p[0]) - 128) * scale;
    // Sign-extended from the top byte, the lower bytes below it.
    std::int32_t x = static_cast<std::int8_t>(p[bytes - 1]);
    // For 24 bits, bytes 00 00 80 go from -128 to -32768 to -8388608, which scales to -1.
    for (unsigned k = bytes - 1; k-- > 0;) x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 8 | p[k]);
    return static_cast<float>(x) * scale;
  });
}

std::optional<std::vector<float>> read_mono(std::span<const std::uint8_t> file, const WavHeader& header) {
  const auto& f = header.format;
  if (!mono_readable(header) || f.data_offset > file.size()) return std::nullopt;
  // The header may promise more frames than the file holds, so the bytes present set the limit;
  // the offset check above keeps the subtraction from wrapping.
  const std::size_t frames = static_cast<std::size_t>(
      std::min<std::uint64_t>(f.frames, (file.size() - f.data_offset) / header.block));
  std::vector<float> mono;
  mono.reserve(frames);
  append_mono(file.subspan(static_cast<std::size_t>(f.data_offset), frames * header.block), header, mono);
  return mono;
}

std::vector<float> mix_channels(std::span<const std::span<const float>> channels) {
  std::size_t frames = channels.empty() ? 0 : channels[0].size();
  // The shortest channel sets the length, so no index runs past a channel's end.
  for (const auto& c : channels) frames = std::min(frames, c.size());
  std::vector<float> mono;
  mono.reserve(frames);
  mix_into(mono, frames, channels.size(),
           [&](std::size_t frame, std::size_t channel) { return channels[channel][frame]; });
  return mono;
}

}  // namespace brimlet::web
