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

// Plays `records` (a checked stream without its end marker) piece after piece, each piece going
// on where the last one stopped, so that a long stream costs the same in many pieces as whole.
class RecordPlayer {
 public:
  explicit RecordPlayer(std::span<const std::uint8_t> records) : records_(records) {}

  // Moves `count` sample periods on without rendering them, or to the end of the records.
  void skip(std::uint64_t count);

  // Renders the next sample periods into `out`, as many as fit or as are left; returns how many
  // were written, 0 once the records are played.
  std::size_t render(std::span<std::int16_t> out);

 private:
  std::span<const std::uint8_t> records_;
  std::size_t next_ = 0;      // the offset of the record being played
  std::uint32_t played_ = 0;  // how much of its length has been played
};

// Renders the records from sample period `from` on into `out`, as many as fit or as the records
// play; returns how many were written. Rendering a long stream in pieces gives the same samples
// as rendering it whole, but each call finds `from` from the first record on: a RecordPlayer
// renders piece after piece without that walk.
std::size_t render_records(std::span<const std::uint8_t> records, std::uint64_t from,
                           std::span<std::int16_t> out);

}  // namespace brimlet
