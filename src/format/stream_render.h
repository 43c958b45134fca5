// What a one-bit player plays for a stream's records, as samples: each record's level held for
// its length. Pure, so the preview, brimlet-prepare's measure and the page render alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brimlet {

// The two levels as 16-bit samples: a quarter of full scale either side of silence, loud
// enough to judge and far from clipping, since a square wave is as loud as a wave can be.
inline constexpr std::int16_t LOW_SAMPLE = -8192;
inline constexpr std::int16_t HIGH_SAMPLE = 8192;

// How many sample periods `records` (a checked stream without its end marker) play.
std::uint64_t played_length(std::span<const std::uint8_t> records);

// Renders the records from sample period `from` on into `out`, as many as fit or as the records
// play; returns how many were written. Rendering a long stream in pieces gives the same samples
// as rendering it whole.
std::size_t render_records(std::span<const std::uint8_t> records, std::uint64_t from,
                           std::span<std::int16_t> out);

}  // namespace brimlet
