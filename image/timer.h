// The one computation of what a player's timer needs to count a sample at a rate: the values of
// the parameter block (players/common/block.h) and the cycles a sample then lasts, or why the
// player cannot keep the rate. The Makefiles' `make timer` and the Arduino library's
// BrimletTimer.h are held to it by a table test.
#pragma once

#include <cstdint>

#include "board_table.h"
#include "failure.h"

namespace brimlet::image {

struct TimerValues {
  std::uint16_t a = 0, b = 0, c = 0;  // the block's A, B and C, as its player reads them
  std::uint64_t cycles = 0;           // of the board's clock, one sample
};

// The fewest cycles a sample may last on the player, the time its loop takes for its longest
// step; 0 for a player this does not know.
std::uint64_t min_period(const companion::Board& board);

// The values for `rate` Hz on the board's player (its `player` and `clock_hz` columns), or why
// it cannot keep that rate, in words that follow "RATE Hz ": too fast for its loop, too slow for
// its timer, or a player or clock the images are not made for.
companion::Outcome<TimerValues> timer_values(const companion::Board& board, std::uint64_t rate);

}  // namespace brimlet::image
