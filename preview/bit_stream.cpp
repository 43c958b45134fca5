/*
 * Walks a stream one two-byte record at a time, adding up runs and samples, and stops at the first
 * fault it meets. The loop in read_stream is left only by returning a fault or by reaching the end
 * marker, after which nothing may follow. The helpers before it put bytes into words for the
 * messages.
 */
#include "bit_stream.h"

#include <cstdio>

#include "bit_format.h"

namespace brimlet::preview {
namespace {

// "FF"
std::string digits(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// "0xFF"
std::string hex(std::uint8_t b) { return "0x" + digits(b); }

// "FF FF"
std::string end_marker() { return digits(FEND) + " " + digits(FEND); }

}  // namespace

std::variant<StreamSummary, StreamFault> read_stream(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return StreamFault{0, "empty file, not even the end marker " + end_marker()};
  StreamSummary summary;
  std::size_t at = 0;
  for (;;) {
    // This check and the next come first, so that both bytes of the record are there to read.
    if (at == bytes.size())
      return StreamFault{at, "no end marker " + end_marker() + ": the file ends after " +
                                 std::to_string(summary.runs) + " records"};
    if (at + 1 == bytes.size())
      return StreamFault{at, "odd length: half a record at the end of the file"};
    const std::uint8_t level = bytes[at];
    const std::uint8_t length = bytes[at + 1];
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
    summary.samples += length;
    if (length == MAX_RUN) ++summary.capped_runs;
    at += 2;
  }
  // The marker itself does not advance at: after two records it stands at 4, and the file must be
  // 6 bytes long.
  const std::size_t end = at + 2;
  if (end != bytes.size())
    return StreamFault{end, std::to_string(bytes.size() - end) + " bytes after the end marker"};
  return summary;
}

}  // namespace brimlet::preview
