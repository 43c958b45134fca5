#include "measure.h"

#include "bit_stream.h"
#include "stream_render.h"

namespace brimlet::prepare {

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

}  // namespace brimlet::prepare
