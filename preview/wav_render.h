// What a one-bit player plays for a stream, as a WAV file any player opens: the samples come from
// the format's rendering, behind the canonical header of the WAV module. Pure, so that a pipe and
// a file get the same bytes, made as they are written: a stream of a few megabytes plays for
// gigabytes of WAV file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "failure.h"
#include "stream_render.h"

namespace brimlet::preview {

// The bytes of a mono 16-bit PCM WAV file at `rate` that plays each record's level for its
// length, in order, a chunk at a time: the header, then the samples.
class WavRenderer {
 public:
  // `records` is a checked stream without its end marker, kept by the caller while this lives.
  WavRenderer(std::span<const std::uint8_t> records, int rate);

  // A failure, before any byte, when it plays more than a WAV file holds.
  const companion::Done& fits() const { return fits_; }
  // The next bytes of the file, valid until the next call; empty at its end.
  std::span<const std::uint8_t> next();

 private:
  companion::Done fits_;
  RecordPlayer player_;
  std::vector<std::uint8_t> header_;
  bool header_given_ = false;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> bytes_;
};

// The whole file at once, for a stream short enough to hold rendered.
companion::Outcome<std::vector<std::uint8_t>> render_wav(std::span<const std::uint8_t> records, int rate);

}  // namespace brimlet::preview
