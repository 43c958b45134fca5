// What the AVR player's tests share: building players/avr for a stream, running the firmware in
// simavr through pin_trace, and reading streams and traces as runs of one level.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "prerequisites.h"

namespace brimlet::avr_test {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::uint64_t kCpuHz = 16000000;

// A stretch of one level: 1 for the high level (0x80), 0 for the low one.
struct LevelRun {
  int level = 0;
  std::uint64_t samples = 0;
  bool operator==(const LevelRun&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LevelRun& run);

// Appends a run, merged into the last one when the level is the same: what a pin can show.
void add_run(std::vector<LevelRun>& runs, int level, std::uint64_t samples);

// The runs a stream plays, merged: records two bytes at a time up to the first whose level byte
// is 0xFF. A stream without an end marker ends where its bytes do.
std::vector<LevelRun> decode_stream(const Bytes& stream);

// A stream of these (level, length) records, closed by the end marker unless told otherwise.
Bytes stream_of(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& records, bool end_marker = true);

// One of the bundled streams, examples/expected/NAME.
Bytes example(const std::string& name);

std::uint64_t total_samples(const std::vector<LevelRun>& runs);

// Cycles of one sample at `rate`: the nearest whole number of counts of a 16-bit timer, with the
// smallest prescaler that lets the count fit.
std::uint64_t period_cycles(unsigned rate);

struct CommandResult {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;
};

// Runs `argv` through a pipe and collects its standard output (and standard error with it when
// `with_stderr`).
CommandResult run_command(const std::vector<std::string>& argv, bool with_stderr = true);

// Why the player cannot be built here, or "" when it can.
std::string missing_toolchain();

// Why the player cannot be built and run in the simulator here, or "" when it can.
std::string missing_tools();

// make -C players/avr with the stream, the rate and the chip, building into `out_dir`.
CommandResult build_player(const fs::path& out_dir, const fs::path& bit, unsigned rate, const std::string& mcu);

struct Edge {
  std::uint64_t cycle = 0;
  int level = 0;
};

struct Trace {
  std::vector<std::uint64_t> beats;  // cycles of the timer's compare matches
  std::vector<Edge> edges;           // changes of PB5
  std::uint64_t stop_cycle = 0;
  std::string how;                   // done, crashed or limit
  int port = -1;                     // PB5's bit in PORTB at the stop
  int ddr = -1;                      // and in DDRB
};

// Runs the firmware in simavr for at most `max_cycles`.
Trace simulate(const fs::path& elf, const std::string& mcu, std::uint64_t max_cycles);

// The runs the pin shows from the first beat (where the first record starts) to the last (where
// the last one ends), each as a whole number of `period` cycles.
std::vector<LevelRun> pin_runs(const Trace& trace, std::uint64_t period);

}  // namespace brimlet::avr_test
