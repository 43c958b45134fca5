// Where a pin that plays pulses on one side of its rest level starts and stops: its share of highs
// is a level below 200 Hz, so a burst that sets in or breaks off at full density steps that level,
// and a speaker plays the step as a thump at each edge of a pause. Pure, like the methods.
#pragma once

#include <cstdint>
#include <vector>

namespace brimlet::prepare {

// `level` (1 high, 0 low) at `rate` with the pulses of each burst (what lies between runs of lows
// long enough to be pauses) thinned near its ends, so that the share of highs rises from nothing
// at its start and falls back to nothing at its end slowly enough that the step lies below what
// the speaker's coupling passes. Inside a burst and in the pauses nothing changes; nothing is ever
// raised, so the pauses stay as quiet as they were.
void ease_pause_edges(std::vector<std::uint8_t>& level, int rate);

}  // namespace brimlet::prepare
