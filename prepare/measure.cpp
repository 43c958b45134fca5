/*
 * Turns samples into their BIT stream, sets aside its two-byte end marker, and either renders the
 * remaining records as 16-bit audio or sizes, times and scores them against a recording.
 */
#include "measure.h"

#include "bit_stream.h"
#include "stream_render.h"

namespace brimlet::prepare {
namespace {

std::vector<std::int16_t> played_by(std::span<const std::uint8_t> records) {
  std::vector<std::int16_t> rendering(static_cast<std::size_t>(played_length(records)));
  render_records(records, 0, rendering);
  return rendering;
}

}  // namespace

std::vector<std::int16_t> rendering_of(std::span<const std::uint8_t> samples) {
  // Kept in a local because the span handed on only views these bytes.
  const std::vector<std::uint8_t> stream = stream_of(samples);
  return played_by(std::span(stream).first(stream.size() - 2));
}

Measured measure(std::span<const std::uint8_t> samples, int rate, const Reference& recording,
                 std::optional<std::size_t> budget) {
  const std::vector<std::uint8_t> stream = stream_of(samples);
  const std::span<const std::uint8_t> records = std::span(stream).first(stream.size() - 2);
  Measured m;
  m.stream_bytes = stream.size();
  m.played = played_length(records);
  // The budget counts the end marker too: at 1000 bytes, 998 of records are still judged. Beyond
  // it the scores keep their defaults, though size and played time are filled in.
  if (!budget || m.stream_bytes <= *budget) m.scores = judge_records(recording, records, rate);
  return m;
}

}  // namespace brimlet::prepare
