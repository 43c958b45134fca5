#include "wav_render.h"

#include <string>

#include "stream_render.h"
#include "wav.h"

namespace brimlet::preview {

companion::Outcome<std::vector<std::uint8_t>> render_wav(std::span<const std::uint8_t> records, int rate) {
  const std::uint64_t frames = played_length(records);
  // A RIFF file counts its bytes in 32 bits.
  if (companion::CANONICAL_HEADER + 2 * frames > 0xFFFFFFFFu)
    return companion::Failure{"it plays " + std::to_string(frames) + " samples, more than a WAV file holds"};
  std::vector<std::uint8_t> file = companion::canonical_header(rate, 1, 16, static_cast<std::uint32_t>(2 * frames));
  const std::size_t header = file.size();
  file.resize(header + static_cast<std::size_t>(2 * frames));
  RecordPlayer player(records);
  std::vector<std::int16_t> chunk(65536);
  for (std::size_t at = header;;) {
    const std::size_t n = player.render(chunk);
    if (n == 0) break;
    // Little-endian, whatever the machine.
    for (std::size_t k = 0; k < n; ++k) {
      const auto sample = static_cast<std::uint16_t>(chunk[k]);
      file[at++] = static_cast<std::uint8_t>(sample & 0xFF);
      file[at++] = static_cast<std::uint8_t>(sample >> 8);
    }
  }
  return file;
}

}  // namespace brimlet::preview
