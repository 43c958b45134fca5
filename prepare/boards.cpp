/*
 * Turns tab-separated text into boards, finding its two columns by their titles in the first row
 * that is neither empty nor a # comment; one bad row fails the whole table.
 */
#include "boards.h"

#include "number.h"

namespace brimlet::prepare {
namespace {

// The parts are views into `line` and must not outlive its text; a trailing separator yields a
// last empty part.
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

companion::Outcome<std::vector<Board>> parse_boards(std::string_view text) {
  using companion::Failure;
  std::vector<Board> boards;
  std::optional<std::size_t> name_at, room_at;
  std::size_t line_number = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_number;
    // In a CRLF file the last cell would otherwise keep the '\r', and neither match its title nor
    // parse as a number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto cells = split(line, '\t');
    if (!name_at) {
      for (std::size_t k = 0; k < cells.size(); ++k) {
        if (cells[k] == "board") name_at = k;
        if (cells[k] == "stream_room") room_at = k;
      }
      if (!name_at || !room_at) return Failure{"its first row does not name the columns board and stream_room"};
      continue;
    }
    const std::string where = "line " + std::to_string(line_number);
    // With the columns at 0 and 3, a row needs at least 4 cells; further ones are ignored.
    if (cells.size() <= std::max(*name_at, *room_at)) return Failure{where + " has too few columns"};
    const std::string_view room = cells[*room_at];
    // Twelve digits at most: more than any board's flash, and less than any size_t holds.
    const auto bytes = companion::parse_count(room, 0, 999'999'999'999);
    if (!bytes) return Failure{where + ": stream_room '" + std::string(room) + "' is not a number"};
    boards.push_back(Board{std::string(cells[*name_at]), static_cast<std::size_t>(*bytes)});
  }
  // A header row with no rows after it passes, and gives an empty list.
  if (!name_at) return Failure{"it holds no table"};
  return boards;
}

}  // namespace brimlet::prepare
