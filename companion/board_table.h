// The boards table (players/common/boards.tsv): each board's player, chip, clock, flash, the room
// it leaves for a stream and its output pin, as brimlet-prepare's --board, brimlet-image and the
// page read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace brimlet::companion {

struct Board {
  std::string name;
  std::size_t stream_room = 0;  // the largest stream that fits beside the player
  // The columns a reader of the room alone does without: empty or 0 where the table has none.
  std::string player, chip, pin;
  std::uint64_t clock_hz = 0, flash = 0;
};

// Reads the table's text: tab-separated, a header row naming the columns, lines starting with '#'
// are notes. A failure when the text has no board and stream_room columns, a row lacks a column
// the header names, or a number is not one.
Outcome<std::vector<Board>> parse_boards(std::string_view text);

// The row of the board called `name`, or a failure that names the boards there are.
Outcome<Board> find_board(const std::vector<Board>& boards, std::string_view name);

}  // namespace brimlet::companion
