#include "measure.h"

#include "level_encoder.h"
#include "stream_render.h"

namespace brimlet::prepare {
namespace {

class Collect final : public ByteSink {
 public:
  explicit Collect(std::vector<std::uint8_t>& to) : to_(to) {}
  bool put(std::span<const std::uint8_t> bytes) override {
    to_.insert(to_.end(), bytes.begin(), bytes.end());
    return true;
  }

 private:
  std::vector<std::uint8_t>& to_;
};

}  // namespace

std::vector<std::uint8_t> stream_of(std::span<const std::uint8_t> samples) {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> block(1 << 16);
  Collect sink(stream);
  encode(samples, block, sink);
  return stream;
}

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
