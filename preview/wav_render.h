// What a one-bit player plays for a stream, as a WAV file any player opens: the samples come from
// the format's rendering, behind the canonical header of the WAV module. Pure, so that a pipe and
// a file get the same finished bytes and a file can take its name whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "failure.h"

namespace brimlet::preview {

// A mono 16-bit PCM WAV file at `rate` that plays each record's level for its length, in
// order. `records` is a checked stream without its end marker. A failure when it plays more
// than a WAV file holds.
companion::Outcome<std::vector<std::uint8_t>> render_wav(std::span<const std::uint8_t> records, int rate);

}  // namespace brimlet::preview
