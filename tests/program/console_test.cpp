// The standard streams: names shown on a terminal made harmless and passed unchanged elsewhere, a
// non-blocking standard output that fills and is waited for, and standard streams that were
// closed at the start, whose slots nothing of the run may take.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "scene.h"

namespace brimlet::test {
namespace {

// --- Names on a terminal ---------------------------------------------------------------------------

// Wine's console passes the program's output on to the terminal through its own console host,
// which hides the cursor around every write; those two sequences are Wine's, not the program's.
std::string without_cursor_hiding(std::string text) {
  for (const std::string sequence : {"\x1b[?25l", "\x1b[?25h"})
    for (std::size_t at; (at = text.find(sequence)) != std::string::npos;) text.erase(at, sequence.size());
  return text;
}

TEST(ConsoleNames, OnATerminalControlCharactersAreShownAsQuestionMarks) {
  // The Windows program's console is one (Wine's, on the pseudo-terminal) whose output code page
  // is 437, which Wine's console host passes on as UTF-8; to a pipe it writes the ANSI code page,
  // 1252. Either way what the code page lacks is '?', one for each UTF-16 unit. Names no Windows
  // name can be (C0 controls, bytes that are not UTF-8) are left out of its run.
  const struct Row {
    std::string name, on_terminal;
    std::string windows_console, windows_pipe;  // empty: not a Windows name
  } rows[] = {
      {"plain.wav", "plain.wav", "plain.wav", "plain.wav"},
      {"a\x1b[2Jb.wav", "a?[2Jb.wav", "", ""},                        // ESC: a terminal command
      {"forged\r\nProcessing file x.wav", "forged??Processing file x.wav", "", ""},  // a forged line
      {"bell\x07tab\t.wav", "bell?tab?.wav", "", ""},
      {"del\x7f.wav", "del?.wav", "del?.wav", "del\x7f.wav"},
      {"csi\xc2\x9b" "2J.wav", "csi?2J.wav", "csi?2J.wav", "csi?2J.wav"},  // U+009B, the C1 form of ESC [
      {"lone\x9b.wav", "lone?.wav", "", ""},                          // an 8-bit terminal's CSI
      {"overlong\xc0\x9b.wav", "overlong??.wav", "", ""},
      {"surrogate\xed\xa0\x80.wav", "surrogate???.wav", "", ""},
      {"\xc3\xa9l\xc3\xa0n \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5.wav",
       "\xc3\xa9l\xc3\xa0n \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5.wav",  // valid UTF-8 stays
       "\xc3\xa9l\xc3\xa0n ?? ??.wav", "\xe9l\xe0n ?? ??.wav"},
      {"nbsp\xc2\xa0.wav", "nbsp\xc2\xa0.wav", "nbsp\xc2\xa0.wav", "nbsp\xa0.wav"},  // U+00A0 is no control
  };
  const bool windows = target_is_windows();
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    TempDir dir;
    std::map<std::string, std::string> shown;
    for (const Row& row : rows) {
      const std::string& form = windows ? (terminal ? row.windows_console : row.windows_pipe)
                                        : (terminal ? row.on_terminal : row.name);
      if (form.empty()) continue;
      write_file(dir / row.name, wav({0x10, 0x80}));
      shown[row.name] = form;
    }
    RunOptions options;
    options.stdout_terminal = terminal;
    const RunResult r = run_brimlet(dir.path(), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string want;
    for (const std::string& name : input_order(dir.path())) want += progress_line_showing(shown.at(name));
    EXPECT_EQ(windows && terminal ? without_cursor_hiding(r.out) : r.out, want);
  }
}

// --- A non-blocking standard output ----------------------------------------------------------------

TEST(ConsoleStdout, ANonBlockingPipeThatFillsIsWaitedFor) {
  // A pipe of one page, not read for the first half second: long names fill it after a few
  // lines, and every later line meets a full pipe that refuses at once.
  TempDir dir;
  for (int k = 0; k < 80; ++k) write_file(dir / (std::string(200, 'p') + std::to_string(k) + ".wav"), wav({0x01}));
  RunOptions options;
  options.stdout_nonblocking = true;
  options.stdout_pipe_size = 4096;
  options.stdout_read_delay_ms = 500;
  const RunResult r = run_brimlet(dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& name : input_order(dir.path())) want += progress_line(name);
  EXPECT_EQ(r.out, want);
}

// --- Standard streams closed at the start ----------------------------------------------------------

// Where the first three descriptors of a stopped brimlet lead.
std::vector<std::string> standard_slots(pid_t pid) {
  std::vector<std::string> slots;
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    slots.push_back(error ? "(closed)" : target.string());
  }
  return slots;
}

TEST(ConsoleClosedStreams, NothingOfTheRunTakesTheirPlace) {
  SKIP_UNLESS(FAULT_INJECTION);
  const struct {
    const char* what;
    std::vector<int> closed;
    bool short_input;  // the run fails, so that it has a report to write
    int exit_code;
  } rows[] = {
      {"standard input", {STDIN_FILENO}, false, 0},
      // The first progress line fails: Disk Full.
      {"standard output", {STDOUT_FILENO}, false, FAILED_RUN},
      {"standard error", {STDERR_FILENO}, true, FAILED_RUN},
      {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, false, FAILED_RUN},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Scene scene = two_inputs(dir.path());
    if (row.short_input) scene.file(scene.frozen_order()[1], Bytes(10, 0x52));
    // Stopped once the directory is open and, where the run gets so far, once an input is open.
    RunOptions options = with_faults("posix/io/dir/getdents64 1 signal=19;posix/io/rw/read 1 signal=19");
    options.closed_fds = row.closed;
    std::vector<std::vector<std::string>> seen;
    options.when_stopped = [&](pid_t pid) { seen.push_back(standard_slots(pid)); };
    const RunResult r = run_brimlet(dir.path(), options);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    ASSERT_FALSE(seen.empty()) << "brimlet was never seen stopped";
    const std::set<int> closed(row.closed.begin(), row.closed.end());
    for (const auto& slots : seen) {
      for (int fd = 0; fd < 3; ++fd) {
        if (closed.count(fd)) {
          EXPECT_EQ(slots[static_cast<std::size_t>(fd)], "/dev/null") << "descriptor " << fd;
        } else {
          EXPECT_EQ(slots[static_cast<std::size_t>(fd)].rfind(dir.path().string(), 0), std::string::npos)
              << "descriptor " << fd << " leads into the run directory";
        }
      }
    }
    // No progress line and no report landed in a file of the run.
    for (const std::string& name : list_dir(dir.path())) {
      const std::string content = read_text(dir / name);
      EXPECT_EQ(content.find("Processing"), std::string::npos) << name;
      EXPECT_EQ(content.find("EInOutError"), std::string::npos) << name;
    }
    if (closed.count(STDOUT_FILENO) && !closed.count(STDERR_FILENO)) {
      EXPECT_NE(r.err.find("EInOutError: Disk Full"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace brimlet::test
