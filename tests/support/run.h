// Running programs as a user or a script would, with real pipes: the tool under test in a
// scratch directory, any command there, or one kept running in the background.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "target.h"

namespace brimlet::test {

namespace fs = std::filesystem;

struct RunOptions {
  std::string program;               // another program of this build to run; brimlet when empty
  std::vector<std::string> args;     // given to brimlet after its name
  std::vector<std::string> wrapper;  // a command that runs brimlet, e.g. prlimit or setpriv
  std::string stdout_path;           // when set, standard output is this file instead of a pipe
  bool stdout_closed_pipe = false;   // standard output is a pipe whose reader is already gone
  int signal_after_ms = -1;          // send `signal` this long after the start
  int signal_after_lines = -1;       // or once standard output holds this many complete lines
  int signal_delay_ms = 0;           // and then this much later
  int signal = 0;
  int timeout_ms = 60000;            // killed with SIGKILL after this; `timed_out` tells
  // Every signal starts at its default, as a shell gives a foreground command, except these,
  // which start ignored, as under nohup.
  std::vector<int> ignored_signals;
  std::vector<int> closed_fds;       // standard streams closed before brimlet starts
  bool stdout_terminal = false;      // standard output is a pseudo-terminal (raw, no CR added)
  bool stdout_nonblocking = false;   // standard output (a pipe, or the terminal) is set O_NONBLOCK
  bool stderr_terminal = false;      // standard error is a pseudo-terminal of its own (raw too)
  int stdout_pipe_size = 0;          // when set, the pipe's capacity (F_SETPIPE_SZ)
  int stdout_read_delay_ms = 0;      // standard output is first read this long after the start
  // Called with brimlet's pid each time it is seen stopped (by SIGSTOP); it is then continued.
  std::function<void(pid_t)> when_stopped;
  // Set by as_nobody: the programs and preloads of the build that nobody cannot reach are run
  // from copies it can (see reachable_by_nobody).
  bool from_copies_nobody_reaches = false;
};

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int term_signal = 0;
  bool core_dumped = false;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the tool under test (or `options.program`) with `dir` as its current directory.
RunResult run_brimlet(const fs::path& dir, const RunOptions& options = {});

// Runs any command that way.
RunResult run_command(const std::vector<std::string>& command, const fs::path& dir,
                      const RunOptions& options = {});

// Runs the Windows helper (helper_command) in `dir`; it must succeed.
RunResult run_helper(const fs::path& dir, const std::vector<std::string>& args);

// Windows file attributes, as the Windows helper prints them.
constexpr unsigned long FILE_READONLY = 0x1, FILE_HIDDEN = 0x2, FILE_SYSTEM = 0x4;

// The attributes of a file once the Windows helper's `args` ("attrib NAME [+h|+s|+r]...") are
// done.
unsigned long attributes_after(const fs::path& dir, const std::vector<std::string>& args);

// A command kept running, from the moment it writes its first line until this is destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& command, const fs::path& dir);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  const std::string& first_line() const { return first_line_; }

 private:
  int pid_ = -1;
  std::string first_line_;
};

// Names in a directory that brimlet takes as inputs (ending in ".wav", any case), in the order the
// directory itself yields them to the tool under test: the order a run converts them in.
std::vector<std::string> input_order(const fs::path& dir);

// `options` with brimlet run as the user nobody, through setpriv (prerequisite ANOTHER_USER).
RunOptions as_nobody(RunOptions options = {});
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// A path by which the user nobody may read and run `file`: the file itself where nobody reaches
// it, else a copy of it by the same name in a folder everyone may enter, made once for this test
// program and removed at its end. A clone in a private folder (/root, mktemp -d) builds where
// nobody cannot go. setpriv itself, which still holds root's capabilities when it starts the
// next program, would hide that; a wrapper after it (env, for the fault preloads) would not.
// Empty where no such copy can be made, with the reason in `why`.
std::string reachable_by_nobody(const std::string& file, std::string* why = nullptr);

// A directory holding a program named brimlet that starts the tool under test, for a command
// line that names it (put the directory first on PATH).
fs::path brimlet_on_path(const fs::path& dir);

// What a shell command writes to standard output.
std::string command_output(const std::string& command);

}  // namespace brimlet::test
