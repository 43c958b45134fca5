/*
 * Turns the text of a tab-separated table into a list of boards and looks one up by exact name.
 * The header row comes first and fixes where each known column stands, so columns may come in any
 * order and unknown ones are ignored. Every later row is read through those positions, and the
 * first bad row ends the parse with a failure instead of a partial list.
 */
#include "board_table.h"

#include <algorithm>
#include <optional>

#include "number.h"

namespace brimlet::companion {
namespace {

// The parts are views into `line`, so its text must outlive them. Empty parts are kept, which
// holds cells in their columns: "a\t\tb" gives three, and an empty line gives one.
std::vector<std::string_view> split(std::string_view line, char at) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = line.find(at, start);
    parts.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Where each column the reader knows stands in a row, once the header has said.
struct Columns {
  std::optional<std::size_t> name, room, player, chip, pin, clock, flash;
  // The highest index among the known columns. With board at 0 and stream_room at 2 it is 2, so a
  // row needs at least three cells; missing cells beyond that do no harm.
  std::size_t last = 0;
};

}  // namespace

Outcome<std::vector<Board>> parse_boards(std::string_view text) {
  std::vector<Board> boards;
  std::optional<Columns> columns;
  std::size_t line_number = 0;
  for (std::string_view line : split(text, '\n')) {
    // Counted before notes and blank lines are skipped, so a failure names the line as an editor
    // shows it.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto cells = split(line, '\t');
    if (!columns) {
      Columns c;
      for (std::size_t k = 0; k < cells.size(); ++k) {
        std::optional<std::size_t>* at = cells[k] == "board"         ? &c.name
                                         : cells[k] == "stream_room" ? &c.room
                                         : cells[k] == "player"      ? &c.player
                                         : cells[k] == "chip"        ? &c.chip
                                         : cells[k] == "pin"         ? &c.pin
                                         : cells[k] == "clock_hz"    ? &c.clock
                                         : cells[k] == "flash"       ? &c.flash
                                                                     : nullptr;
        if (!at) continue;
        *at = k;
        c.last = std::max(c.last, k);
      }
      if (!c.name || !c.room) return Failure{"its first row does not name the columns board and stream_room"};
      columns = c;
      continue;
    }
    const std::string where = "line " + std::to_string(line_number);
    if (cells.size() <= columns->last) return Failure{where + " has too few columns"};
    auto text_of = [&](const std::optional<std::size_t>& at) {
      return at ? std::string(cells[*at]) : std::string();
    };
    // Keeps only the first bad number of the row, as `number_of` can't return from the parse
    // itself; it is checked once all are read.
    std::optional<std::string> bad;
    // Twelve digits at most: more than any board's flash or clock, and less than any size_t holds.
    auto number_of = [&](const std::optional<std::size_t>& at, const char* column) -> std::uint64_t {
      if (!at) return 0;
      const auto n = parse_count(cells[*at], 0, 999'999'999'999);
      if (!n && !bad) bad = where + ": " + column + " '" + std::string(cells[*at]) + "' is not a number";
      return n.value_or(0);
    };
    Board b;
    b.name = text_of(columns->name);
    b.stream_room = static_cast<std::size_t>(number_of(columns->room, "stream_room"));
    b.player = text_of(columns->player);
    b.chip = text_of(columns->chip);
    b.pin = text_of(columns->pin);
    b.clock_hz = number_of(columns->clock, "clock_hz");
    b.flash = number_of(columns->flash, "flash");
    if (bad) return Failure{*bad};
    boards.push_back(std::move(b));
  }
  // A header with no rows below it is not a failure: it gives an empty list.
  if (!columns) return Failure{"it holds no table"};
  return boards;
}

Outcome<Board> find_board(const std::vector<Board>& boards, std::string_view name) {
  std::string known;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (boards[i].name == name) return boards[i];
    // Three boards read "a, b and c": the last name gets " and ", the middle one ", ".
    known += (i == 0 ? "" : i + 1 == boards.size() ? " and " : ", ") + boards[i].name;
  }
  return Failure{"no board '" + std::string(name) + "' in the boards table (it has " + known + ")"};
}

}  // namespace brimlet::companion
