/*
 * Takes a test from a row of the boards table to a trace of the board's pin. The row decides how
 * the player is built, which firmware file is run and which simulator runs it. External programs
 * are started through one shell helper, and a simulator's standard output is parsed into the
 * trace. Made-up streams and a model of each timer give tests their input and the period to
 * expect; that period also goes to the simulation, which needs it to thin out the ATtiny85's
 * beats.
 */
#include "player_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace brimlet::player_test {

std::vector<Board> boards() {
  std::ifstream in(BRIMLET_PLAYERS_DIR "/common/boards.tsv");
  if (!in) throw std::runtime_error("cannot read " BRIMLET_PLAYERS_DIR "/common/boards.tsv");
  std::vector<Board> out;
  std::map<std::string, std::size_t> column;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // The first line that is neither empty nor a comment names the columns, so the table may order
    // them freely or add others.
    if (column.empty()) {
      for (std::size_t i = 0; i < fields.size(); ++i) column[fields[i]] = i;
      continue;
    }
    auto field = [&](const char* name) -> const std::string& {
      auto it = column.find(name);
      // The second test catches short rows. getline yields no cell after a trailing tab, so a row
      // whose last cell is empty is also one field short.
      if (it == column.end() || it->second >= fields.size()) {
        throw std::runtime_error(std::string("boards.tsv: no ") + name + " in: " + line);
      }
      return fields[it->second];
    };
    out.push_back({field("board"), field("player"), field("chip"), std::stoull(field("clock_hz")),
                   std::stoull(field("flash")), std::stoull(field("stream_room")), field("pin"), field("board_pin")});
  }
  return out;
}

const Board& board(const std::string& name) {
  // The table is read on the first call, and the static vector keeps the returned references valid
  // afterwards. If reading throws, the next call tries again.
  static const std::vector<Board> all = boards();
  for (const Board& b : all) {
    if (b.board == name) return b;
  }
  throw std::invalid_argument("no board " + name + " in boards.tsv");
}

Bytes stream_of(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& records, bool end_marker) {
  Bytes out;
  for (auto [level, length] : records) {
    out.push_back(level);
    out.push_back(length);
  }
  if (end_marker) {
    out.push_back(0xFF);
    out.push_back(0xFF);
  }
  return out;
}

Bytes filler(std::size_t bytes) {
  Bytes out(bytes, 0x01);
  for (std::size_t i = 0; i < bytes; i += 2) out[i] = 0x00;
  // Overwrites the last record, so 6 bytes come out as 00 01 00 01 FF FF. The size check keeps the
  // subtraction from wrapping below zero.
  if (bytes >= 2) out[bytes - 2] = out[bytes - 1] = 0xFF;
  return out;
}

Bytes example(const std::string& name) {
  const char* examples = std::getenv("BRIMLET_EXAMPLES");
  if (!examples) throw std::runtime_error("BRIMLET_EXAMPLES is not set");
  return test::read_file(fs::path(examples) / "expected" / name);
}

std::uint64_t period_cycles(const Board& b, unsigned rate) {
  // The prescalers each player's timer offers, and the largest count it holds.
  std::vector<std::uint64_t> prescalers;
  std::uint64_t max_count = 65536;
  if (b.player == "avr") {
    prescalers = {1, 8, 64, 256, 1024};
  } else if (b.player == "attiny85") {
    // Timer 0 counts every cycle, a sample in as many periods as it takes.
    prescalers = {1};
    // High enough that the count fits at prescaler 1 for real clocks, so the period is simply the
    // rounded cycles per sample.
    max_count = UINT64_MAX / 4;
  } else if (b.player == "rp2040") {
    for (std::uint64_t p = 1; p <= 256; ++p) prescalers.push_back(p);
  } else {
    throw std::invalid_argument("no timer known for player " + b.player);
  }
  for (std::uint64_t prescale : prescalers) {
    // Rounds clock_hz / (prescale * rate) to the nearest integer by adding half the divisor; rate
    // must not be zero. At 16 MHz and 100 Hz, prescaler 1 gives 160000, which is too large, and 8
    // gives 20000, so the period is 160000 cycles.
    std::uint64_t count = (2 * b.clock_hz + prescale * rate) / (2 * prescale * rate);
    if (count <= max_count) return count * prescale;
  }
  throw std::invalid_argument("rate too low for the timer of " + b.board);
}

namespace {

std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool is_rp2040(const Board& b) { return b.player == "rp2040"; }

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, bool with_stderr) {
  std::string command;
  for (const std::string& arg : argv) command += quoted(arg) + " ";
  // Callers that parse the output leave standard error out, so that a simulator's messages cannot
  // mix with the trace.
  if (with_stderr) command += "2>&1";
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed for " + command);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // pclose waits for the command and returns a wait status, not an exit code, hence the decoding
  // below. The pipe is read to its end first, so a command with much output is not cut off.
  int status = ::pclose(pipe);
  result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

fs::path player_dir(const Board& b) { return fs::path(BRIMLET_PLAYERS_DIR) / b.player; }

// In the shell script, $1 is the folder to start from; after the shift, "$@" holds the player's
// folder and the make variables. The paths are made absolute because both the cd and make's -C
// change the folder they would be resolved against.
CommandResult build_player(const Board& b, const fs::path& from, const fs::path& bit, unsigned rate,
                           const std::vector<std::string>& args) {
  // A make above this one (a build run under make) must not lend it its flags or jobserver. The
  // shell's cd sets PWD, which tells make where it was started.
  std::vector<std::string> argv = {"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "sh", "-c",
                                   "cd \"$1\" && shift && exec make -s -C \"$@\"", "sh", fs::absolute(from).string(),
                                   player_dir(b).string(), "BIT=" + fs::absolute(bit).string(),
                                   "RATE=" + std::to_string(rate)};
  // The avr player serves both uno and mega, so make has to be told which one.
  if (b.player == "avr") argv.push_back("BOARD=" + b.board);
  // These come last so that a test's own setting, such as CC=false, overrides an earlier one of
  // the same name on make's command line.
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

std::vector<std::string> outputs(const Board& b) {
  if (is_rp2040(b)) return {"player.elf", "player.uf2"};
  return {"player.elf", "player.hex"};
}

Trace simulate_avr_elf(const Board& b, const fs::path& elf, std::uint64_t max_cycles, const fs::path& handlers) {
  // Three characters starting with PB leave one for the bit number, which is what the simulator
  // harness is given: PB7 is passed as 7.
  if (b.pin.size() != 3 || b.pin.compare(0, 2, "PB") != 0) throw std::invalid_argument("not a pin of port B: " + b.pin);
  std::vector<std::string> argv = {BRIMLET_AVR_PIN_TRACE, b.chip, std::to_string(b.clock_hz), b.pin.substr(2),
                                   elf.string(), std::to_string(max_cycles)};
  if (!handlers.empty()) argv.push_back(handlers.string());
  CommandResult run = run_command(argv, false);
  if (run.status != 0) throw std::runtime_error("avr_pin_trace failed with status " + std::to_string(run.status));
  return players::parse_trace(run.out);
}

Trace simulate_file(const Board& b, const fs::path& firmware, std::uint64_t period, std::uint64_t max_cycles) {
  if (b.player == "attiny85") {
    // Timer 0 matches once a piece of at most 256 cycles; the beat is every last piece of a
    // sample, after the one piece that starts the first.
    Trace trace = simulate_avr_elf(b, firmware, max_cycles);
    // The number of pieces in a sample, rounded up: 726 cycles make 3, so beats 0, 3, 6 and so on
    // are kept. The period must be at least 1, or the step would be zero and the loop would not
    // advance.
    const std::uint64_t pieces = (period + 255) / 256;
    std::vector<std::uint64_t> beats;
    for (std::size_t i = 0; i < trace.beats.size(); i += pieces) beats.push_back(trace.beats[i]);
    trace.beats = beats;
    return trace;
  }
  if (!is_rp2040(b)) return simulate_avr_elf(b, firmware, max_cycles);
  if (b.pin.compare(0, 4, "GPIO") != 0) throw std::invalid_argument("not a GPIO: " + b.pin);
  CommandResult run = run_command({BRIMLET_NODE, BRIMLET_RP2040_TRACE, BRIMLET_RP2040JS, firmware.string(),
                                   b.pin.substr(4), std::to_string(max_cycles)},
                                  false);
  if (run.status != 0) throw std::runtime_error("the rp2040 trace failed with status " + std::to_string(run.status));
  return players::parse_trace(run.out);
}

Trace simulate(const Board& b, const fs::path& dir, std::uint64_t period, std::uint64_t max_cycles) {
  // The Pico runs from its UF2 and the AVR chips from their ELF, so build_player must have put its
  // outputs in this folder first.
  return simulate_file(b, dir / (is_rp2040(b) ? "player.uf2" : "player.elf"), period, max_cycles);
}

PinLimits limits(const Board& b) {
  // An AVR writes its port a few cycles after the timer's flag; simavr notices the flag at the
  // first instruction boundary after the match. The Pico's loop polls the PWM's raw interrupt
  // over the bus, which costs more cycles a turn, and its beats are the emulated PWM's own.
  if (is_rp2040(b)) return {.edge_slack = 16, .beat_slack = 0, .stop_slack = 64, .returns = false};
  return {.edge_slack = 8, .beat_slack = 3, .stop_slack = 32, .returns = false};
}

std::uint64_t run_budget(const Board& b, std::uint64_t total, std::uint64_t period) {
  // The fixed margin does not depend on the stream, so a bare end marker, with 0 samples, still
  // gets two periods plus one million cycles, or two million on the Pico.
  return (total + 2) * period + (is_rp2040(b) ? 2000000 : 1000000);
}

}  // namespace brimlet::player_test
