// What the end-to-end tests share: scratch directories, recordings made on the spot, and a way
// to run the built binary as a user would, with real pipes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The lines of `text`, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);

// Names in a directory that brimlet takes as inputs (ending in ".wav", any case), in the order the
// directory itself yields them to the tool under test: the order a run converts them in.
std::vector<std::string> input_order(const fs::path& dir);

// The command that starts the tool under test: the words of BRIMLET_COMMAND, split at blanks, when
// it is set (the Windows program under Wine, say), else the built binary.
std::vector<std::string> brimlet_command();

// True when the tool under test is the Windows program (BRIMLET_TARGET=windows).
bool target_is_windows();

// The bytes a progress line shows of `name` (as this machine spells it, UTF-8 for anything but
// ASCII): the name itself, or for the Windows program the name in the ANSI code page of the Wine
// run, 1252, where every character it lacks is '?'.
std::string shown_name(const std::string& name);

// Why a case cannot run against the Windows program under Wine, or "" when it can (or when the
// tool under test is not the Windows program).
std::string not_under_wine(const std::string& why);

// The BIT stream of `samples`, worked out here from the format's own rules, without the encoder.
Bytes bit_stream(const Bytes& samples);

// The output name of a plain input name "stem.wav": "STEM.BIT" (ASCII stems only).
std::string bit_name(const std::string& input);

// Whether `file` holds exactly the BIT stream of `samples`.
testing::AssertionResult holds_stream(const fs::path& file, const Bytes& samples);

// Entries that brimlet's temporary files would be left as (".brimlet-*").
std::vector<std::string> temporaries(const fs::path& dir);

// Two inputs in `dir`: the first in directory order small (one write of output), the second with
// a 3 MiB stream, written in more than three blocks. The calls brimlet makes, counted from the
// start of the run:
//   open     1 first input, 2 its output, 3 second input, 4 its output (each one more where the
//            output falls back to a named temporary file)
//   read     1 header of the first input, 2 its samples, 3 its end; 4, 5, 6 the same of the second
//   write    1 first progress line, 2 first output, 3 second progress line, 4 to 7 (at least)
//            second output
//   close    1, 2 first input and output; 3, 4 second input and output
struct TwoInputs {
  std::string first, second;
  Bytes first_samples, second_samples;
};
TwoInputs two_inputs(const fs::path& dir);

// The progress line of an input, as brimlet writes it.
std::string progress_line(const std::string& input);

struct RunResult;
// The run converted both inputs exactly, said so on standard output, and left nothing else.
void expect_both_converted(const fs::path& dir, const TwoInputs& in, const RunResult& r);

struct RunOptions {
  std::string program;               // the binary to run; brimlet when empty
  std::vector<std::string> args;     // given to brimlet after its name
  std::vector<std::string> wrapper;  // a command that runs brimlet, e.g. NOBODY_WRAPPER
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
  bool stdout_nonblocking = false;   // standard output is a pipe set O_NONBLOCK
  int stdout_pipe_size = 0;          // when set, the pipe's capacity (F_SETPIPE_SZ)
  int stdout_read_delay_ms = 0;      // standard output is first read this long after the start
  // Called with brimlet's pid each time it is seen stopped (by SIGSTOP); it is then continued.
  std::function<void(pid_t)> when_stopped;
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

// Path of the binary under test (the last word of its command).
std::string brimlet_binary();

// The Windows program's cases lean on a small Windows helper (BRIMLET_HELPER, a command like
// BRIMLET_COMMAND): it lists a directory as Windows does, sets file attributes, holds a file open.
RunResult run_helper(const fs::path& dir, const std::vector<std::string>& args);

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

// The helper's command with `args` added, for Background.
std::vector<std::string> helper_command(const std::vector<std::string>& args);

// True when `program` is found on PATH.
bool have_program(const std::string& program);

// Why libfiu cannot inject faults here (nor into the Windows program), or "".
std::string without_fault_control();

// Runs brimlet with libfiu's POSIX wrappers and fault_control, which also provides the failure
// point posix/io/dir/getdents64. `requests` are fault_control's, joined by ';', e.g.
// "posix/io/oc/open 2 95;posix/io/rw/write 5 signal=3". libfiu's open wrapper passes no mode
// with O_TMPFILE, so outputs made under it have mode 0000: judge them as root.
RunOptions with_faults(const std::string& requests);

// Why the test cannot run brimlet as root and as the user nobody, or "".
std::string without_root_and_setpriv();
extern const std::vector<std::string> NOBODY_WRAPPER;  // setpriv to the user nobody

}  // namespace brimlet::test
