// A BIT stream whole in memory: made from samples, and read back with every record checked the
// way a one-bit player would trip over it, then summed up. The stream has no header, so these
// checks are all that tells a BIT file from any other file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace brimlet {

// The BIT stream brimlet makes of `samples` (the 8-bit samples after a recording's header), end
// marker included.
std::vector<std::uint8_t> stream_of(std::span<const std::uint8_t> samples);

// Why `bytes` is not a BIT stream, and the offset of the first byte that shows it.
struct StreamFault {
  std::size_t offset;
  std::string what;
};

struct StreamSummary {
  std::size_t runs = 0;           // records before the end marker
  std::uint64_t samples = 0;      // what the records play, in sample periods
  std::size_t capped_runs = 0;    // records of the longest length, which may stand for longer runs
};

// A well-formed stream is n records of (0x00 or 0x80, 1 to 255), then FF FF, and nothing after.
std::variant<StreamSummary, StreamFault> read_stream(std::span<const std::uint8_t> bytes);

// The records of a well-formed stream: its bytes without the end marker.
inline std::span<const std::uint8_t> records_of(std::span<const std::uint8_t> stream,
                                                const StreamSummary& summary) {
  return stream.first(2 * summary.runs);
}

}  // namespace brimlet
