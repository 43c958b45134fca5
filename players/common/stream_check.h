// The one reference decoder and the one pin check that every player's test uses, so that the
// players are held to the same reading of the format and the same measure of time.
//
// A player's harness (simavr for the AVR chips, rp2040js for the Pico) runs the firmware and
// writes a trace of lines:
//
//   beat CYCLE                 the player's timer marked the start of a sample
//   pin CYCLE LEVEL            the output pin changed to LEVEL (0 or 1)
//   stop CYCLE HOW PORT DDR    the run ended: HOW is done (the chip asleep with interrupts off),
//                              crashed or limit; PORT and DDR are the pin's output level and
//                              whether it drives, at that moment
//
// which check_pin judges against the stream. Plain C++20, no test framework, so that any harness
// can use it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace brimlet::players {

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
// is 0xFF. A stream without an end marker ends where its bytes do (the players' own guard marker
// ends it there).
std::vector<LevelRun> decode_stream(const std::vector<std::uint8_t>& stream);

std::uint64_t total_samples(const std::vector<LevelRun>& runs);

struct Edge {
  std::uint64_t cycle = 0;
  int level = 0;
};

struct Trace {
  std::vector<std::uint64_t> beats;
  std::vector<Edge> edges;
  std::uint64_t stop_cycle = 0;
  std::string how;  // done, crashed or limit
  int port = -1;
  int ddr = -1;
};

// Reads a harness's trace; throws std::runtime_error on a line it does not know or a missing stop.
Trace parse_trace(const std::string& text);

// The runs the pin shows from the first beat (where the first record starts) to the last (where
// the last one ends), each as a whole number of `period` cycles.
std::vector<LevelRun> pin_runs(const Trace& trace, std::uint64_t period);

struct PinLimits {
  std::uint64_t edge_slack = 0;  // cycles a change may follow its beat
  std::uint64_t beat_slack = 0;  // cycles a beat may be seen after its place on the grid
  std::uint64_t stop_slack = 0;  // cycles from the last beat to the chip asleep
  // The player returns to a program that goes on running (the Arduino library): the trace then
  // ends at its limit, the beats after the stream's are that program's, and the pin must only
  // stay low and driven.
  bool returns = false;
};

struct PinCheck {
  std::vector<std::string> faults;  // empty when the pin spelled the stream on its beat
  std::uint64_t worst_edge = 0;     // cycles from a beat to its change, at worst
  std::uint64_t worst_beat = 0;
  std::uint64_t stop_after = 0;     // cycles from the last beat to the stop (asleep, or the limit)
  std::size_t changes = 0;
  std::string summary() const;      // the figures, and the faults one a line
};

// Whether the trace shows the stream's runs: one beat a sample on a grid of `period` cycles that
// does not drift, every change of level on the beat its run starts on and no later than allowed,
// and the pin low and driven at the end.
PinCheck check_pin(const Trace& trace, const std::vector<LevelRun>& runs, std::uint64_t period,
                   const PinLimits& limits);

}  // namespace brimlet::players
