#include "measure.h"

#include "bit_format.h"
#include "bit_stream.h"
#include "stream_render.h"

namespace brimlet::prepare {
namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

}  // namespace

Measured measure(std::span<const std::uint8_t> samples, const BandEnergies& source) {
  const std::vector<std::uint8_t> stream = stream_of(samples);
  const std::span<const std::uint8_t> records(stream.data(), stream.size() - 2);
  Measured m;
  m.stream_bytes = stream.size();
  m.played = played_length(records);
  std::vector<std::int16_t> rendering(static_cast<std::size_t>(m.played));
  render_records(records, 0, rendering);
  m.fidelity = fidelity(source, rendering);
  return m;
}

std::vector<std::uint8_t> canonical_wav(std::span<const std::uint8_t> samples, int rate) {
  const auto size = static_cast<std::uint32_t>(samples.size());
  const auto r = static_cast<std::uint32_t>(rate);
  std::vector<std::uint8_t> out;
  out.reserve(HEADER_SIZE + samples.size());
  for (char c : {'R', 'I', 'F', 'F'}) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, 36 + size, 4);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, 16, 4);  // the fmt chunk's size
  put_le(out, 1, 2);   // PCM
  put_le(out, 1, 2);   // one channel
  put_le(out, r, 4);   // frames a second
  put_le(out, r, 4);   // bytes a second
  put_le(out, 1, 2);   // bytes a frame
  put_le(out, 8, 2);   // bits a sample
  for (char c : {'d', 'a', 't', 'a'}) out.push_back(static_cast<std::uint8_t>(c));
  put_le(out, size, 4);
  out.insert(out.end(), samples.begin(), samples.end());
  // No pad byte after an odd count, though RIFF asks for one: brimlet would play it as a sample.
  return out;
}

}  // namespace brimlet::prepare
