// What a one-bit player plays for a stream, as a WAV file any player opens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brimlet::preview {

// The two levels as 16-bit samples: a quarter of full scale either side of silence, loud
// enough to judge and far from clipping, since a square wave is as loud as a wave can be.
inline constexpr std::int16_t LOW_SAMPLE = -8192;
inline constexpr std::int16_t HIGH_SAMPLE = 8192;

// A mono 16-bit PCM WAV file at `rate` that plays each record's level for its length, in
// order. `records` is a checked stream without its end marker. Returns an empty vector and sets
// `error` when libsndfile refuses.
std::vector<std::uint8_t> render_wav(std::span<const std::uint8_t> records, int rate,
                                     std::string& error);

}  // namespace brimlet::preview
