/*
 * Runs the build and the simulator as shell commands and turns their results into values a test
 * can compare. A stream's bytes and a simulated pin's edges both pass through add_run, which gives
 * them one merged form, so equal playback means equal vectors.
 */
#include "player_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brimlet::avr_test {

std::ostream& operator<<(std::ostream& os, const LevelRun& run) {
  return os << (run.level ? "high " : "low ") << run.samples;
}

// Dropping empty runs before the merge keeps a zero-length record from splitting its neighbours:
// high 200, low 0, high 100 becomes high 300.
void add_run(std::vector<LevelRun>& runs, int level, std::uint64_t samples) {
  if (samples == 0) return;
  if (!runs.empty() && runs.back().level == level) {
    runs.back().samples += samples;
  } else {
    runs.push_back({level, samples});
  }
}

std::vector<LevelRun> decode_stream(const Bytes& stream) {
  std::vector<LevelRun> runs;
  // The bound is written as at + 1 so that an empty stream does not wrap around and an odd last
  // byte is left unread.
  for (std::size_t at = 0; at + 1 < stream.size() && stream[at] != 0xFF; at += 2) {
    add_run(runs, stream[at] == 0x80 ? 1 : 0, stream[at + 1]);
  }
  return runs;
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

Bytes example(const std::string& name) {
  const char* examples = std::getenv("BRIMLET_EXAMPLES");
  if (!examples) throw std::runtime_error("BRIMLET_EXAMPLES is not set");
  return test::read_file(fs::path(examples) / "expected" / name);
}

std::uint64_t total_samples(const std::vector<LevelRun>& runs) {
  std::uint64_t total = 0;
  for (const LevelRun& run : runs) total += run.samples;
  return total;
}

std::uint64_t period_cycles(unsigned rate) {
  for (std::uint64_t prescale : {1u, 8u, 64u, 256u, 1024u}) {
    // Adding half the divisor rounds to the nearest count. At 44100 Hz the first prescaler gives
    // 363. At 100 Hz it gives 160000, which is too many, so prescaler 8 is taken with 20000
    // counts, again 160000 cycles.
    std::uint64_t count = (2 * kCpuHz + prescale * rate) / (2 * prescale * rate);
    if (count <= 65536) return count * prescale;
  }
  throw std::invalid_argument("rate too low for a 16-bit timer");
}

namespace {

// Makes one shell word of an argument. Within single quotes only the quote itself is special, so
// it closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, bool with_stderr) {
  std::string command;
  for (const std::string& arg : argv) command += quoted(arg) + " ";
  if (with_stderr) command += "2>&1";
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed for " + command);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe while
  // pclose waits for it.
  int status = ::pclose(pipe);
  result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string missing_toolchain() { return test::AVR_TOOLCHAIN.unmet(); }

std::string missing_tools() {
  if (std::string missing = missing_toolchain(); !missing.empty()) return missing;
  if (std::string(BRIMLET_PIN_TRACE).empty()) {
    return "libsimavr was not found when the project was configured (Debian's libsimavr-dev), so the "
           "simulator harness was not built";
  }
  return "";
}

CommandResult build_player(const fs::path& out_dir, const fs::path& bit, unsigned rate, const std::string& mcu) {
  // A make above this one (a build run under make) must not lend it its flags or jobserver.
  return run_command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make", "-s", "-C",
                      BRIMLET_AVR_PLAYER_DIR, "BIT=" + fs::absolute(bit).string(), "RATE=" + std::to_string(rate),
                      "MCU=" + mcu, "OUT=" + fs::absolute(out_dir).string()});
}

Trace simulate(const fs::path& elf, const std::string& mcu, std::uint64_t max_cycles) {
  // Standard error stays out of the captured text, since a message mixed into it would be parsed
  // as trace lines.
  CommandResult run = run_command({BRIMLET_PIN_TRACE, mcu, elf.string(), std::to_string(max_cycles)}, false);
  if (run.status != 0) throw std::runtime_error("pin_trace failed with status " + std::to_string(run.status));
  Trace trace;
  std::istringstream lines(run.out);
  std::string kind;
  while (lines >> kind) {
    if (kind == "beat") {
      std::uint64_t cycle = 0;
      lines >> cycle;
      trace.beats.push_back(cycle);
    } else if (kind == "pin") {
      Edge edge;
      lines >> edge.cycle >> edge.level;
      trace.edges.push_back(edge);
    } else if (kind == "stop") {
      lines >> trace.stop_cycle >> trace.how >> trace.port >> trace.ddr;
    } else {
      throw std::runtime_error("pin_trace wrote a line of unknown kind: " + kind);
    }
  }
  // The stop line alone sets this field, so output cut short is reported instead of passing for a
  // complete trace.
  if (trace.how.empty()) throw std::runtime_error("pin_trace ended without its stop line");
  return trace;
}

std::vector<LevelRun> pin_runs(const Trace& trace, std::uint64_t period) {
  std::vector<LevelRun> runs;
  if (trace.beats.empty()) return runs;
  const std::uint64_t start = trace.beats.front();
  const std::uint64_t end = trace.beats.back();
  // Clamps a cycle to the span of the beats, then rounds to the nearest sample boundary. With a
  // period of 363 and a start of 1000, an edge at 2100 gives (1100 + 181) / 363 = 3.
  auto sample_at = [&](std::uint64_t cycle) {
    cycle = std::min(std::max(cycle, start), end);
    return (cycle - start + period / 2) / period;
  };
  std::uint64_t from = 0;
  int level = 0;
  // Edges have to come in cycle order, or the unsigned difference wraps. One before the first beat
  // maps to sample 0 and adds no run, but its level still carries over as the level playback
  // starts with.
  for (const Edge& edge : trace.edges) {
    std::uint64_t to = sample_at(edge.cycle);
    add_run(runs, level, to - from);
    from = to;
    level = edge.level;
  }
  // No edge closes the last run, so it is extended to the final beat here.
  add_run(runs, level, sample_at(end) - from);
  return runs;
}

}  // namespace brimlet::avr_test
