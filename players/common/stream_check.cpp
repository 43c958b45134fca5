/*
 * Brings a BIT stream and a harness's text trace into one form, merged runs of high and low
 * samples, and judges the trace by the stream. parse_trace yields the trace and decode_stream the
 * runs due; check_pin takes both. It first works out from the beats the cycle where sample 0 lies,
 * then times the pin's changes from that origin. What it finds wrong collects as faults in its
 * result, whereas a malformed trace throws. Cycle counts are unsigned, so several tests stand
 * before subtractions that would otherwise wrap.
 */
#include "stream_check.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace brimlet::players {

std::ostream& operator<<(std::ostream& os, const LevelRun& run) {
  return os << (run.level ? "high " : "low ") << run.samples;
}

void add_run(std::vector<LevelRun>& runs, int level, std::uint64_t samples) {
  // An empty run would keep its neighbours from merging: high 5, low 0, high 3 must become high 8.
  // With no two neighbours of one level, check_pin can compare whole lists with !=.
  if (samples == 0) return;
  if (!runs.empty() && runs.back().level == level) {
    runs.back().samples += samples;
  } else {
    runs.push_back({level, samples});
  }
}

std::vector<LevelRun> decode_stream(const std::vector<std::uint8_t>& stream) {
  std::vector<LevelRun> runs;
  // A lone last byte is no record and is left out. A count is one byte, so longer levels span
  // records: 80 FF 80 03 00 02 FF gives high 258, low 2.
  for (std::size_t at = 0; at + 1 < stream.size() && stream[at] != 0xFF; at += 2) {
    add_run(runs, stream[at] == 0x80 ? 1 : 0, stream[at + 1]);
  }
  return runs;
}

std::uint64_t total_samples(const std::vector<LevelRun>& runs) {
  std::uint64_t total = 0;
  for (const LevelRun& run : runs) total += run.samples;
  return total;
}

Trace parse_trace(const std::string& text) {
  Trace trace;
  std::istringstream lines(text);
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
      throw std::runtime_error("the trace has a line of unknown kind: " + kind);
    }
    // A missing or malformed number leaves the stream failed; untested, the loop condition would
    // take that for the end of the text.
    if (!lines) throw std::runtime_error("the trace has a short " + kind + " line");
  }
  // Only a stop line fills how, so empty means none came.
  if (trace.how.empty()) throw std::runtime_error("the trace ends without its stop line");
  return trace;
}

std::vector<LevelRun> pin_runs(const Trace& trace, std::uint64_t period) {
  std::vector<LevelRun> runs;
  if (trace.beats.empty()) return runs;
  const std::uint64_t start = trace.beats.front();
  const std::uint64_t end = trace.beats.back();
  // Clamps to the beats and rounds to the nearest sample: with period 100 and start 1000, an edge
  // at 1204 gives (204 + 50) / 100 = 2.
  auto sample_at = [&](std::uint64_t cycle) {
    cycle = std::min(std::max(cycle, start), end);
    return (cycle - start + period / 2) / period;
  };
  std::uint64_t from = 0;
  int level = 0;
  for (const Edge& edge : trace.edges) {
    std::uint64_t to = sample_at(edge.cycle);
    // Edges must be in cycle order, or to - from wraps. The pin counts as low until its first
    // edge.
    add_run(runs, level, to - from);
    from = to;
    level = edge.level;
  }
  // The last level holds to the final beat; a drop to low after that beat has length 0, and
  // add_run discards it.
  add_run(runs, level, sample_at(end) - from);
  return runs;
}

namespace {

std::string runs_text(const std::vector<LevelRun>& runs) {
  std::ostringstream out;
  const std::size_t shown = std::min<std::size_t>(runs.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) out << (i ? ", " : "") << runs[i];
  if (shown < runs.size()) out << ", … (" << runs.size() << " runs)";
  return out.str();
}

}  // namespace

PinCheck check_pin(const Trace& trace, const std::vector<LevelRun>& runs, std::uint64_t period,
                   const PinLimits& limits) {
  PinCheck check;
  auto fault = [&](const std::string& what) { check.faults.push_back(what); };
  const std::uint64_t total = total_samples(runs);

  if (limits.returns) {
    if (trace.how != "limit") fault("the program did not run on after the stream (" + trace.how + ")");
  } else if (trace.how != "done") {
    fault("the run did not end with the chip asleep and interrupts off (" + trace.how + ")");
  }
  if (trace.port != 0) fault("the pin is not low at the end");
  if (trace.ddr != 1) fault("the pin is not an output at the end");

  // One beat per sample, and one more that ends the last record.
  std::vector<std::uint64_t> beats = trace.beats;
  if (limits.returns && beats.size() > total + 1) beats.resize(total + 1);
  // An empty stream still needs one beat, so past this test beats.front() exists.
  if (beats.size() != total + 1) {
    fault("the timer beat " + std::to_string(beats.size()) + " times for " + std::to_string(total) +
          " samples; one a sample and one to end the last");
    return check;
  }
  // The grid of beats: sample k starts at origin + k * period, the origin taken so that no beat
  // comes before its place (each is seen at most a little late).
  std::uint64_t origin = beats.front();
  for (std::size_t i = 0; i < beats.size(); ++i) {
    // Keeps the unsigned difference below from wrapping.
    if (beats[i] < i * period) {
      fault("beat " + std::to_string(i) + " comes before a grid of " + std::to_string(period) + " cycles allows");
      return check;
    }
    // With period 100, beats at 1003, 1100 and 1202 give 1003, 1000 and 1002: the origin is 1000
    // and the worst lateness 3.
    origin = std::min(origin, beats[i] - i * period);
  }
  for (std::size_t i = 0; i < beats.size(); ++i) {
    check.worst_beat = std::max(check.worst_beat, beats[i] - (origin + i * period));
  }
  if (check.worst_beat > limits.beat_slack) {
    fault("the timer's beat drifts: a beat is " + std::to_string(check.worst_beat) + " cycles off its grid");
  }

  // pin_runs stops at the last beat it is given, so it gets the trimmed list and not the trace's
  // own.
  Trace played = trace;
  played.beats = beats;
  const std::uint64_t end = origin + total * period;
  if (limits.returns) {
    for (const Edge& edge : trace.edges) {
      if (edge.cycle > end + limits.edge_slack) fault("the pin changed after the stream, at cycle " + std::to_string(edge.cycle));
    }
  }
  // The rounding in pin_runs hides small delays; the edges are timed to the cycle further down.
  if (std::vector<LevelRun> shown = pin_runs(played, period); shown != runs) {
    fault("the pin shows " + runs_text(shown) + " where the stream plays " + runs_text(runs));
  }

  // Every change of level, at the sample where its run starts.
  std::vector<Edge> due;
  std::uint64_t at = 0;
  int level = 0;
  for (const LevelRun& run : runs) {
    // The pin starts low, so a stream that opens low has no change due at sample 0.
    if (run.level != level) due.push_back({origin + at * period, run.level});
    level = run.level;
    at += run.samples;
  }
  // A stream that ends high still owes the drop to low after its last beat: high 3 alone makes two
  // changes, at samples 0 and 3.
  if (level != 0) due.push_back({origin + at * period, 0});
  check.changes = due.size();
  if (trace.edges.size() != due.size()) {
    fault("the pin changed " + std::to_string(trace.edges.size()) + " times where the stream changes " +
          std::to_string(due.size()) + " times");
    // Edges and due changes pair by index, so one edge too many or too few would misjudge the
    // pairs after it.
    return check;
  }
  for (std::size_t i = 0; i < due.size(); ++i) {
    const Edge& edge = trace.edges[i];
    if (edge.level != due[i].level) {
      fault("change " + std::to_string(i) + " is to the wrong level");
      return check;
    }
    // Ends the check here, since the unsigned difference below would turn an early edge into a
    // huge delay.
    if (edge.cycle < due[i].cycle) {
      fault("change " + std::to_string(i) + " comes before its beat");
      return check;
    }
    check.worst_edge = std::max(check.worst_edge, edge.cycle - due[i].cycle);
  }
  if (check.worst_edge > limits.edge_slack) {
    fault("a change comes " + std::to_string(check.worst_edge) + " cycles after its beat, more than " +
          std::to_string(limits.edge_slack));
  }

  if (trace.stop_cycle < end) {
    fault("the run stopped before the stream's last beat");
  } else {
    check.stop_after = trace.stop_cycle - end;
    // With returns set, stop_after only tells how long the run went on to its limit, so it is not
    // judged.
    if (!limits.returns && check.stop_after > limits.stop_slack) {
      fault("the chip falls asleep " + std::to_string(check.stop_after) + " cycles after the last beat");
    }
  }
  return check;
}

// Figures that check_pin had not reached when it returned early print as 0.
std::string PinCheck::summary() const {
  std::ostringstream out;
  out << "worst change " << worst_edge << " cycles after its beat over " << changes << " changes; beats within "
      << worst_beat << " cycles; stopped " << stop_after << " cycles after the last beat";
  for (const std::string& f : faults) out << "\n  " << f;
  return out.str();
}

}  // namespace brimlet::players
