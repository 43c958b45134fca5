// What a one-bit player plays for a stream, as a WAV file any player opens: the samples come from
// the format's rendering, and libsndfile writes them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brimlet::preview {

// A mono 16-bit PCM WAV file at `rate` that plays each record's level for its length, in
// order. `records` is a checked stream without its end marker. Returns an empty vector and sets
// `error` when libsndfile refuses.
std::vector<std::uint8_t> render_wav(std::span<const std::uint8_t> records, int rate,
                                     std::string& error);

}  // namespace brimlet::preview
