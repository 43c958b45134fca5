// The BIT stream as the tests know it: the runs a recording holds, the stream they make, and a
// strict reader of streams. The format's facts (the two levels, the end marker, the longest
// record) come from bit_format.h; the working out is this file's own and shares nothing with the
// encoders under test. Used by the unit tests, the whole-program tests and the fuzz targets
// alike, so it leans on nothing but the standard library and that header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bit_format.h"
#include "bytes.h"

namespace brimlet::test {

// One record of the stream: a level byte and a length byte.
struct Run {
  std::uint8_t level;
  std::uint8_t length;
  bool operator==(const Run&) const = default;
};

// 0x80 is mid-scale and 0x00 the bottom: both are the low level, every other value the high one.
inline std::uint8_t expected_level(std::uint8_t v) {
  if (v == 0x80) return ZERO;
  if (v > 0) return ONE;
  return ZERO;
}

// The records of a recording: one per stretch of equal sample values (a change of value starts a
// new run even when the level stays), each length cut to the longest a record holds, never split.
inline std::vector<Run> runs_of(const Bytes& samples) {
  std::vector<Run> runs;
  for (std::size_t start = 0, end = 0; start < samples.size(); start = end) {
    while (end < samples.size() && samples[end] == samples[start]) ++end;
    const std::size_t length = end - start < MAX_RUN ? end - start : MAX_RUN;
    runs.push_back({expected_level(samples[start]), static_cast<std::uint8_t>(length)});
  }
  return runs;
}

// The whole stream of a recording: its records, level first, then the end marker twice.
inline Bytes stream_of(const Bytes& samples) {
  Bytes stream;
  for (const Run& run : runs_of(samples)) {
    stream.push_back(run.level);
    stream.push_back(run.length);
  }
  stream.push_back(FEND);
  stream.push_back(FEND);
  return stream;
}

// A stream read back as a player would read it, and whether it keeps every rule of the format:
// records of either level and a length from 1 up, then the end marker twice, and nothing after.
struct Decoded {
  std::vector<Run> runs;
  const char* error = nullptr;  // the first rule broken, or null
  std::size_t at = 0;           // the offset where it was broken
  bool ok() const { return error == nullptr; }
};

inline Decoded decode(const Bytes& stream) {
  Decoded d;
  for (std::size_t at = 0;; at += 2) {
    d.at = at;
    if (at + 2 > stream.size()) {
      d.error = "the stream ends before its end marker";
      return d;
    }
    if (stream[at] == FEND) {
      if (stream[at + 1] != FEND) d.error = "the end marker's second byte is not FF";
      else if (at + 2 != stream.size()) d.error = "bytes follow the end marker";
      return d;
    }
    if (stream[at] != ZERO && stream[at] != ONE) {
      d.error = "a level byte other than 00 or 80";
      return d;
    }
    if (stream[at + 1] == 0) {
      d.error = "a run of length 0";
      return d;
    }
    d.runs.push_back({stream[at], stream[at + 1]});
  }
}

}  // namespace brimlet::test
