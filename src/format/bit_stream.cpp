/*
 * Builds a stream by letting the encoder append its blocks to a vector, and checks one in a single
 * forward walk over two-byte records. The walk stops at the first fault and gives its offset; the
 * totals gathered on the way serve as the summary, or word the fault when the marker is missing.
 */
#include "bit_stream.h"

#include "bit_format.h"
#include "level_encoder.h"

namespace brimlet {
namespace {

class Collect final : public ByteSink {
 public:
  explicit Collect(std::vector<std::uint8_t>& to) : to_(to) {}
  bool put(std::span<const std::uint8_t> bytes) override {
    to_.insert(to_.end(), bytes.begin(), bytes.end());
    // A vector that cannot grow throws, so there is no failure to return here.
    return true;
  }

 private:
  std::vector<std::uint8_t>& to_;
};

// "FF"
std::string digits(std::uint8_t b) {
  constexpr char hex_digit[] = "0123456789ABCDEF";
  return {hex_digit[b >> 4], hex_digit[b & 0xF]};
}

// "0xFF"
std::string hex(std::uint8_t b) { return "0x" + digits(b); }

// "FF FF"
std::string end_marker() { return digits(FEND) + " " + digits(FEND); }

}  // namespace

std::vector<std::uint8_t> stream_of(std::span<const std::uint8_t> samples) {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> block(1 << 16);
  Collect sink(stream);
  encode(samples, block, sink);
  return stream;
}

std::variant<StreamSummary, StreamFault> read_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return StreamFault{0, "empty file, not even the end marker " + end_marker()};
  StreamSummary summary;
  std::size_t at = 0;
  for (;;) {
    // This test and the next come before the pair is read, and keep at + 1 inside the input.
    if (at == bytes.size())
      return StreamFault{at, "no end marker " + end_marker() + ": the file ends after " +
                                 std::to_string(summary.runs) + (summary.runs == 1 ? " record" : " records")};
    if (at + 1 == bytes.size())
      return StreamFault{at, "odd length: half a record at the end of the file"};
    const std::uint8_t level = bytes[at];
    const std::uint8_t length = bytes[at + 1];
    // Tested ahead of the level check, which would refuse the marker as a bad level.
    if (level == FEND) {
      if (length != FEND)
        return StreamFault{at + 1, "end marker " + digits(FEND) + " " + digits(length) + ", " +
                                       end_marker() + " expected"};
      break;
    }
    if (level != ZERO && level != ONE)
      return StreamFault{at, "level byte " + hex(level) + ", " + hex(ZERO) + " or " + hex(ONE) +
                                 " expected"};
    if (length == 0) return StreamFault{at + 1, "run of length 0"};
    ++summary.runs;
    // The bytes 80 03 00 FF FF FF sum up to 2 runs, 258 samples and 1 capped run.
    summary.samples += length;
    if (length == MAX_RUN) ++summary.capped_runs;
    at += 2;
  }
  // The break skipped the step, so at is still on the marker: after two records it is 4, and end
  // is 6.
  const std::size_t end = at + 2;
  if (end != bytes.size())
    return StreamFault{end, std::to_string(bytes.size() - end) + (bytes.size() - end == 1 ? " byte" : " bytes") +
                                " after the end marker"};
  return summary;
}

}  // namespace brimlet
