/*
 * Turns the text of a tab-separated table into a list of boards, in one pass over its lines. The
 * first line that is neither empty nor a note fixes which positions hold the name and the room, so
 * the columns may stand in any order with others between them. The first bad row ends the parse,
 * and no partial list comes back.
 */
#include "boards.h"

namespace brimlet::prepare {
namespace {

// Empty pieces are kept, so "a\t\tb" gives three cells and a blank cell does not shift the columns
// after it. The pieces are views into `line`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view line, char at) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find(at, start);
    parts.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::vector<Board>> parse_boards(std::string_view text, std::string& error) {
  std::vector<Board> boards;
  std::optional<std::size_t> name_at, room_at;
  std::size_t line_number = 0;
  for (std::string_view line : split(text, '\n')) {
    // Counted before blank lines and notes are skipped, so that an error gives the line's true
    // place in the text.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto cells = split(line, '\t');
    if (!name_at) {
      for (std::size_t k = 0; k < cells.size(); ++k) {
        if (cells[k] == "board") name_at = k;
        if (cells[k] == "stream_room") room_at = k;
      }
      if (!name_at || !room_at) {
        error = "its first row does not name the columns board and stream_room";
        return std::nullopt;
      }
      continue;
    }
    const std::string where = "line " + std::to_string(line_number);
    if (cells.size() <= std::max(*name_at, *room_at)) {
      error = where + " has too few columns";
      return std::nullopt;
    }
    Board board{std::string(cells[*name_at]), 0};
    const std::string_view room = cells[*room_at];
    // Twelve digits reach at most 999,999,999,999, which the sum below holds without overflow
    // where size_t has 64 bits.
    if (room.empty() || room.size() > 12) {
      error = where + ": stream_room '" + std::string(room) + "' is not a number";
      return std::nullopt;
    }
    for (char c : room) {
      if (c < '0' || c > '9') {
        error = where + ": stream_room '" + std::string(room) + "' is not a number";
        return std::nullopt;
      }
      board.stream_room = board.stream_room * 10 + static_cast<std::size_t>(c - '0');
    }
    boards.push_back(board);
  }
  // Reached without a header only when every line was blank or a note. A header with no rows under
  // it gives an empty list instead.
  if (!name_at) {
    error = "it holds no table";
    return std::nullopt;
  }
  return boards;
}

}  // namespace brimlet::prepare
