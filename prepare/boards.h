// The boards table (players/common/boards.tsv): the room each board leaves for a stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace brimlet::prepare {

struct Board {
  std::string name;
  std::size_t stream_room = 0;  // the largest stream that fits beside the player
};

// Reads the table's text: tab-separated, a header row naming the columns, lines starting with '#'
// are notes. A failure when the text has no board and stream_room columns or a row's room is not
// a number.
companion::Outcome<std::vector<Board>> parse_boards(std::string_view text);

}  // namespace brimlet::prepare
