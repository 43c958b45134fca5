// What the end-to-end tests share: scratch directories, recordings made on the spot, and a way
// to run the built binary as a user would, with real pipes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimlet::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

using Bytes = std::vector<std::uint8_t>;

// A 44-byte header followed by `samples`, the layout of a canonical 8-bit PCM recording.
Bytes wav(const Bytes& samples);

void write_file(const fs::path& file, const Bytes& content);
Bytes read_file(const fs::path& file);
std::string read_text(const fs::path& file);

// Names in a directory, sorted.
std::vector<std::string> list_dir(const fs::path& dir);

// Names in a directory that brimlet takes as inputs (ending in ".wav", any case), in the order the
// directory itself yields them: the order a run converts them in.
std::vector<std::string> input_order(const fs::path& dir);

struct RunOptions {
  std::string program;               // the binary to run; brimlet when empty
  std::vector<std::string> args;     // given to brimlet after its name
  std::vector<std::string> wrapper;  // a command that runs brimlet, e.g. {"fiu-run", "-x", ...}
  std::string stdout_path;           // when set, standard output is this file instead of a pipe
  bool stdout_closed_pipe = false;   // standard output is a pipe whose reader is already gone
  int signal_after_ms = -1;          // send `signal` this long after the start
  int signal_after_lines = -1;       // or once standard output holds this many complete lines
  int signal = 0;
  int timeout_ms = 60000;            // killed with SIGKILL after this; `timed_out` tells
};

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int term_signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the built brimlet (or `options.program`) with `dir` as its current directory.
RunResult run_brimlet(const fs::path& dir, const RunOptions& options = {});

// Path of the binary under test.
std::string brimlet_binary();

// True when `program` is found on PATH.
bool have_program(const std::string& program);

}  // namespace brimlet::test
