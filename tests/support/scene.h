// A run directory and the one way the whole-program tests judge what a run did with it: its
// inputs with the streams they must give, and a record of every entry as the run found it, so
// that what the run converted, left alone, left behind or printed can be held against it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes.h"
#include "run.h"

namespace brimlet::test {

namespace fs = std::filesystem;

class Scene {
 public:
  explicit Scene(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& dir() const { return dir_; }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

  // Writes (or rewrites) an input; rewriting keeps its place in the directory order.
  void input(const std::string& name, const Bytes& samples);
  // A second name for an existing input, without a second copy of its bytes.
  void alias(const std::string& name, const std::string& of);
  // Any other file: an earlier output, a short input, something to leave alone.
  void file(const std::string& name, const Bytes& content);

  std::vector<std::string> order() const;

  // Adds small inputs until `entry` has inputs both before and after it in directory order, so a
  // run that stops there shows both what it finished and what it never reached. Where the order
  // is sorted by name (Windows' search under Wine), the names alternate between the two ends.
  void surround(const std::string& entry);

  // Records the directory as the run will find it. Call it last, just before the run (again
  // after any change made since).
  void freeze();
  const std::vector<std::string>& frozen_order() const { return order_; }
  const Bytes& expected_stream(const std::string& input) const { return expected_.at(input); }
  std::size_t position(const std::string& entry) const;
  std::string progress_of_first(std::size_t count) const;

  // Whether the output of `input` holds exactly its stream.
  testing::AssertionResult holds_output_of(const std::string& input) const;

  // The run converted every input, said so, and left nothing else.
  void expect_all_converted(const RunResult& r) const;

  // The run stopped (with a report, judged apart) once the first `converted` inputs were done.
  void expect_stopped_after(const RunResult& r, std::size_t converted) const;

  // The run failed at `failing`: every input before it converted, it and every later one not,
  // its progress line printed only when `announced`.
  void expect_stopped_at(const RunResult& r, const std::string& failing, bool announced,
                         bool stdout_captured = true) const;

  // The run was ended from outside (a signal, a kill) at `input`, without a report: as
  // expect_stopped_at, and nothing on standard error.
  void expect_ended_at(const RunResult& r, const std::string& input, bool announced) const;

  // The run was ended by `sig` somewhere in the batch: only whole progress lines, every input
  // before the last announced one converted, that one not at all or, when the signal may have
  // come after it was finished (`last_may_be_done`), completely.
  void expect_interrupted(const RunResult& r, int sig, bool last_may_be_done) const;

  // The run ended somewhere in the batch, however it was ended: what expect_interrupted asks
  // beyond the signal.
  void expect_cut_short(const RunResult& r, bool last_may_be_done) const;

  // How many progress lines the run printed, which must be those of the first inputs, whole.
  std::size_t announced(const RunResult& r) const;

 private:
  // The first `converted` inputs have their exact streams; when `next_may_be_done`, the one after
  // them has either its exact stream or nothing new. Every other entry is as it was (a leftover
  // temporary file of an earlier run among them); nothing else appeared, in particular no
  // temporary file.
  void expect_files(std::size_t converted, bool next_may_be_done) const;

  // The content hash of `name`, read once for all the names of one file (its aliases).
  std::size_t hash_of(const std::string& name, std::map<std::string, std::size_t>& hashed) const;

  fs::path dir_;
  std::map<std::string, Bytes> expected_;
  std::map<std::string, std::string> alias_of_;
  std::vector<std::string> order_;
  std::map<std::string, std::optional<std::size_t>> before_;
};

// The run ended by itself, with status 0 and nothing on standard error: what a conversion
// judged by its files alone must show first.
void expect_succeeded(const RunResult& r);

// Whether two_inputs leaves an earlier output of the second input for the run to replace.
enum class Earlier { none, second_output };

// Two inputs, frozen: the first in directory order small (one write of output), the second with
// a 3 MiB stream (more than three writes, blocks being at most 1 MiB), and with
// Earlier::second_output an earlier output of the second that must survive a failed run. The
// calls brimlet makes, counted from the start of the run, as fault requests (faults.h) name them:
//   getdents64  1 the directory's first read, 2 the one that finds its end
//   open        1 first input, 2 its output, 3 second input, 4 its output; where an output's
//               unnamed file is refused (errno 95) it falls back to a named temporary file,
//               which takes one open more, so every later call is one further on
//   read        1 header of the first input, 2 its samples, 3 the one that finds its end; 4, 5, 6
//               the same of the second
//   write       1 first progress line, 2 first output, 3 second progress line, 4 to 7 (at
//               least) second output
//   close       1, 2 first input and output; 3, 4 second input and output
//   linkat      1 first output takes its name; 2 the second output takes its own name, or with
//               an earlier output a temporary one
//   rename      1 (with an earlier output) the second output, from that temporary name onto it
Scene two_inputs(const fs::path& dir, Earlier earlier = Earlier::none);

// Three small inputs, not frozen; the one in the middle of the order is the one a case makes
// fail.
Scene three_inputs(const fs::path& dir);

// Inputs of the most samples an input contributes, `copies` names of one file (hard links spare
// the disk all but one copy), frozen: a batch still running well after its second progress line.
Scene long_batch(const fs::path& dir, int copies);

}  // namespace brimlet::test
