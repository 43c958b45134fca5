// What the players' tests share: the boards table, building a player for a stream, running its
// firmware in the board's simulator, the reference decoder and pin check of players/common, and
// what each needs of the machine (player_prerequisites.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "stream_check.h"
#include "files.h"
#include "player_prerequisites.h"
#include "run.h"

namespace brimlet::player_test {

namespace fs = std::filesystem;
using players::add_run;
using players::decode_stream;
using players::Edge;
using players::LevelRun;
using players::PinCheck;
using players::PinLimits;
using players::total_samples;
using players::Trace;
using test::Bytes;

// A row of players/common/boards.tsv.
struct Board {
  std::string board, player, chip;
  std::uint64_t clock_hz = 0, flash = 0, stream_room = 0;
  std::string pin, board_pin;
};
std::vector<Board> boards();
const Board& board(const std::string& name);

// A stream of these (level, length) records, closed by the end marker unless told otherwise.
Bytes stream_of(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& records, bool end_marker = true);

// A valid stream of exactly `bytes` bytes (even, at least 2): records of one low sample, then the
// end marker.
Bytes filler(std::size_t bytes);

// One of the bundled streams, examples/expected/NAME.
Bytes example(const std::string& name);

// Cycles of one sample at `rate` on the board's player: the nearest whole number of counts of its
// timer, with the smallest prescaler that lets the count fit.
std::uint64_t period_cycles(const Board& b, unsigned rate);

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;
};

// Runs `argv` through a pipe and collects its standard output (and standard error with it when
// `with_stderr`).
CommandResult run_command(const std::vector<std::string>& argv, bool with_stderr = true);

// The player's sources, players/<player>.
fs::path player_dir(const Board& b);

// make -C players/<player> with the stream, the rate and the board, from `from` (the folder the
// outputs go to when `args` names no OUT), with `args` after.
CommandResult build_player(const Board& b, const fs::path& from, const fs::path& bit, unsigned rate,
                           const std::vector<std::string>& args = {});

// The files a build leaves for the user: player.elf and player.hex, or player.uf2 and player.elf.
std::vector<std::string> outputs(const Board& b);

// Runs the firmware built into `dir`, whose samples last `period` cycles, in the board's simulator
// for at most `max_cycles`.
Trace simulate(const Board& b, const fs::path& dir, std::uint64_t period, std::uint64_t max_cycles);

// Runs one firmware file in the board's simulator: an AVR's ELF or Intel HEX, a Pico's UF2
// (booted as its boot ROM boots it, the boot block's CRC checked).
Trace simulate_file(const Board& b, const fs::path& firmware, std::uint64_t period, std::uint64_t max_cycles);

// Runs an AVR ELF or Intel HEX (a player's or a sketch's) in simavr, tracing the board's pin; with
// `handlers`, writes there each interrupt handler's run and the main program's longest stretch
// with interrupts off (avr_pin_trace's HANDLERS).
Trace simulate_avr_elf(const Board& b, const fs::path& elf, std::uint64_t max_cycles, const fs::path& handlers = {});

// How closely the board's player keeps its beat.
PinLimits limits(const Board& b);

// Cycles to let a run of `total` samples take before it is stopped: the samples, the start-up and
// a margin.
std::uint64_t run_budget(const Board& b, std::uint64_t total, std::uint64_t period);

}  // namespace brimlet::player_test
