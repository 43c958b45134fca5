/*
 * Turns a stream's records into WAV bytes in two stages. The constructor measures the played
 * length first, because the header that goes out ahead of the samples states their size; next()
 * then renders block by block into buffers it reuses.
 */
#include "wav_render.h"

#include <string>

#include "wav.h"

namespace brimlet::preview {

WavRenderer::WavRenderer(std::span<const std::uint8_t> records, int rate)
    : player_(records), samples_(65536), bytes_(2 * 65536) {
  const std::uint64_t frames = played_length(records);
  // A RIFF file counts its bytes in 32 bits.
  if (companion::CANONICAL_HEADER + 2 * frames > 0xFFFFFFFFu) {
    fits_ = companion::Failure{"it plays " + std::to_string(frames) + " samples, more than a WAV file holds"};
    return;
  }
  header_ = companion::canonical_header(rate, 1, 16, static_cast<std::uint32_t>(2 * frames));
}

std::span<const std::uint8_t> WavRenderer::next() {
  if (!fits_) return {};
  if (!header_given_) {
    header_given_ = true;
    return header_;
  }
  const std::size_t n = player_.render(samples_);
  // Little-endian, whatever the machine.
  for (std::size_t k = 0; k < n; ++k) {
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FE FF.
    const auto sample = static_cast<std::uint16_t>(samples_[k]);
    bytes_[2 * k] = static_cast<std::uint8_t>(sample & 0xFF);
    bytes_[2 * k + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  // When nothing was rendered this span is empty, which ends the caller's loop.
  return std::span<const std::uint8_t>(bytes_).first(2 * n);
}

companion::Outcome<std::vector<std::uint8_t>> render_wav(std::span<const std::uint8_t> records, int rate) {
  WavRenderer renderer(records, rate);
  // Without this test a refusal would come back as an empty file, since next() then gives nothing.
  if (!renderer.fits()) return companion::Failure{renderer.fits().why()};
  std::vector<std::uint8_t> file;
  for (std::span<const std::uint8_t> chunk = renderer.next(); !chunk.empty(); chunk = renderer.next())
    file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

}  // namespace brimlet::preview
