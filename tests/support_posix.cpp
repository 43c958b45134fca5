// The part of the test support that runs programs: POSIX processes and pipes, on the machine
// that runs the tests (the Windows program runs there too, under Wine).
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

// Set where libfiu was found.
#ifndef BRIMLET_FAULT_CONTROL
#define BRIMLET_FAULT_CONTROL ""
#define BRIMLET_FIU_POSIX_PRELOAD ""
#define BRIMLET_SANITIZER_RUNTIME ""
#endif

namespace brimlet::test {

namespace {

// An unset variable and one of blanks alone both give an empty list, which callers take as not
// set.
std::vector<std::string> words_of(const char* variable) {
  std::vector<std::string> words;
  const char* text = std::getenv(variable);
  if (text == nullptr) return words;
  std::string word;
  for (const char* c = text;; ++c) {
    if (*c == '\0' || *c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return words;
}

// A last line without a newline still counts, and a final newline adds no empty line: "a\nb\n"
// gives a and b.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> input_order(const fs::path& dir) {
  // The Windows program sees the directory through Windows' own search, whose order is its own.
  if (target_is_windows()) return lines_of(run_helper(dir, {"list"}).out);
  // The names stay unsorted, because the tests need the order readdir gives.
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw std::system_error(errno, std::generic_category(), "opendir " + dir.string());
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() >= 4 && strcasecmp(n.c_str() + n.size() - 4, ".wav") == 0) names.push_back(n);
  }
  closedir(d);
  return names;
}

std::vector<std::string> brimlet_command() {
  std::vector<std::string> command = words_of("BRIMLET_COMMAND");
  if (command.empty()) command.push_back(BRIMLET_BINARY);
  return command;
}

bool target_is_windows() {
  const char* target = std::getenv("BRIMLET_TARGET");
  return target != nullptr && std::string(target) == "windows";
}

// Under Windows each UTF-8 character becomes one byte. For C3 A9 the lead gives length 2 and mask
// 1F, leaving 3; 3 << 6 | 29 hex is E9, which is written as it is. A character such as U+4E2D
// becomes a question mark.
std::string shown_name(const std::string& name) {
  if (!target_is_windows()) return name;
  std::string shown;
  for (std::size_t k = 0; k < name.size();) {
    const auto lead = static_cast<unsigned char>(name[k]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = lead;
    if (length > 1) c &= 0x7Fu >> length;
    for (std::size_t t = 1; t < length && k + t < name.size(); ++t)
      c = c << 6 | (static_cast<unsigned char>(name[k + t]) & 0x3F);
    // 1252 agrees with Latin-1 from 0xA0 on; the tests use nothing from 0x80 to 0x9F.
    shown += c < 0x80 || (c >= 0xA0 && c <= 0xFF) ? static_cast<char>(c) : '?';
    k += length;
  }
  return shown;
}

// An empty answer means the test can run; any other is the reason it cannot. The without_
// functions below answer the same way.
std::string not_under_wine(const std::string& why) { return target_is_windows() ? why : ""; }

TwoInputs two_inputs(const fs::path& dir) {
  const Bytes small = {0x80, 0x11, 0x11, 0x00, 0x40, 0x40};
  // Every neighbour differs: the stream is twice as long as the samples.
  Bytes large(3 * (1 << 20) / 2);
  for (std::size_t k = 0; k < large.size(); ++k) large[k] = k % 2 == 0 ? 0x00 : 0x40;
  write_file(dir / "first.wav", wav(small));
  write_file(dir / "second.wav", wav(small));
  // The order can be asked only once both files exist; the large samples then replace whichever is
  // listed second.
  const std::vector<std::string> order = input_order(dir);
  write_file(dir / order[1], wav(large));
  return {order[0], order[1], small, large};
}

std::string progress_line(const std::string& input) {
  return "Processing file " + shown_name(input) + "\r\n";
}

void expect_both_converted(const fs::path& dir, const TwoInputs& in, const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0) << strsignal(r.term_signal);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, progress_line(in.first) + progress_line(in.second));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.second), in.second_samples));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

std::string without_fault_control() {
  if (std::string why = not_under_wine("libfiu's calls are the POSIX build's; under Wine they are Wine's own");
      !why.empty())
    return why;
  if (std::string(BRIMLET_FAULT_CONTROL).empty() || std::string(BRIMLET_FIU_POSIX_PRELOAD).empty())
    return "libfiu was not found when this build was configured (install fiu-utils and libfiu-dev)";
  return "";
}

RunOptions with_faults(const std::string& requests) {
  // A sanitizer's runtime has to come first among the preloaded libraries, as AddressSanitizer
  // refuses to start otherwise. Setting the variables through env keeps them out of the test
  // process itself.
  const std::string sanitizer = BRIMLET_SANITIZER_RUNTIME;
  std::string preload = sanitizer.empty() ? "" : sanitizer + " ";
  preload += std::string(BRIMLET_FAULT_CONTROL) + " " + BRIMLET_FIU_POSIX_PRELOAD;
  RunOptions options;
  options.wrapper = {"env", "LD_PRELOAD=" + preload, "BRIMLET_FAULT=" + requests};
  return options;
}

// Supplementary groups go too, or files could still be reached through a group of root's.
const std::vector<std::string> NOBODY_WRAPPER = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                 "--clear-groups"};

std::string without_root_and_setpriv() {
  if (geteuid() != 0) return "needs root to run brimlet as nobody; CI runs as root";
  if (!have_program("setpriv")) return "setpriv (util-linux) is not installed";
  return "";
}

std::string brimlet_binary() { return brimlet_command().back(); }

std::vector<std::string> helper_command(const std::vector<std::string>& args) {
  std::vector<std::string> command = words_of("BRIMLET_HELPER");
  if (command.empty()) throw std::runtime_error("BRIMLET_HELPER is not set");
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

RunResult run_helper(const fs::path& dir, const std::vector<std::string>& args) {
  RunResult r = run_command(helper_command(args), dir);
  // A helper ended by a signal or the timeout has exit code -1 and so throws as well.
  if (r.exit_code != 0) throw std::runtime_error("the Windows helper failed: " + r.err);
  return r;
}

// Blocks until the command has written a whole line or closed its standard output; in the second
// case first_line_ holds whatever came, perhaps nothing.
Background::Background(const std::vector<std::string>& command, const fs::path& dir) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::vector<std::string> argv_s = command;
  std::vector<char*> argv;
  // execvp wants writable strings, hence the copy. The pointers lead into argv_s, which must not
  // change before the exec.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process. 127 is a shell's status for a command it could not start.
    _exit(127);
  }
  // While the parent held this end too, a command that died silently would leave the read below
  // waiting for ever.
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  // With the reader gone, a later write to standard output brings the command SIGPIPE, so it has
  // to be one that says its line and then keeps quiet.
  close(out[0]);
}

Background::~Background() {
  // pid_ is a real child here, since the constructor throws when fork fails and no destructor runs
  // then. A pid of -1 would signal every process within reach.
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound includes the end so that an empty last entry, as in "/bin:", is tried too; an empty
  // entry stands for the current directory.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

RunResult run_brimlet(const fs::path& dir, const RunOptions& options) {
  return run_command(options.program.empty() ? brimlet_command() : std::vector{options.program}, dir,
                     options);
}

// Forks the command, gathers both output streams in one poll loop that also keeps the time for
// signals and the timeout, then waits for the child. Reading both together matters: a child
// blocked on a full error pipe would never finish its standard output. A program that cannot be
// started shows as exit code 127, not as an exception.
RunResult run_command(const std::vector<std::string>& command, const fs::path& dir,
                      const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");

  std::vector<std::string> argv_s = options.wrapper;
  argv_s.insert(argv_s.end(), command.begin(), command.end());
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Closed before the fork, so that neither process holds a reader.
  if (options.stdout_closed_pipe) close(out_pipe[0]);
  if (options.stdout_pipe_size > 0) fcntl(out_pipe[1], F_SETPIPE_SZ, options.stdout_pipe_size);
  if (options.stdout_nonblocking) fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  // A pseudo-terminal in raw mode, so that it passes the bytes as they were written.
  int terminal = -1;
  if (options.stdout_terminal) {
    int controller = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "openpty");
    // openpty cannot set close-on-exec itself. The copy dup2 makes for the child's standard output
    // does not inherit the flag and survives the exec.
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    close(out_pipe[0]);
    // The controller takes the place of the pipe's read end, so the loop below reads a terminal
    // and a pipe alike.
    out_pipe[0] = controller;
  }

  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A test runner may ignore SIGPIPE, or, started in the background, ignore or block the
    // interrupts; brimlet must cope with what a shell would give it: every signal at its default
    // and none blocked, unless the test asks for one ignored.
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    // Ignored signals and the signal mask both outlast exec, so they are settled here, after the
    // defaults that would undo them.
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (!options.stdout_path.empty()) {
      // Opened after the chdir, so a relative path is taken from `dir`.
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
    } else if (terminal >= 0) {
      dup2(terminal, STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    // Closed last, since the dup2 calls above would open the streams again.
    for (int fd : options.closed_fds) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The reads below see the end of a stream only when no process holds its write end, the parent
  // included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (terminal >= 0) close(terminal);

  RunResult result;
  int status = 0;
  bool reaped = false;
  // Sees whether brimlet stopped (and hands it to `when_stopped`, then continues it) or ended.
  auto look_at_child = [&](int flags) {
    int now = 0;
    // With WNOHANG, waitpid gives 0 when nothing has changed. Once the child is reaped its pid may
    // belong to another process, so it is not asked about again.
    if (reaped || waitpid(pid, &now, flags | WUNTRACED) != pid) return;
    if (WIFSTOPPED(now)) {
      if (options.when_stopped) options.when_stopped(pid);
      // Sent even without a callback, or a stopped child would keep the final wait from ever
      // ending.
      kill(pid, SIGCONT);
    } else {
      status = now;
      reaped = true;
    }
  };
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  long long signal_at = options.signal_after_ms;  // once known; -1 until then
  // poll passes over a negative descriptor, which is how a closed stream drops out.
  pollfd fds[2] = {{options.stdout_closed_pipe ? -1 : out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = options.stdout_closed_pipe ? 1 : 2;
  while (open_streams > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (!signalled && signal_at >= 0 && elapsed >= signal_at) {
      kill(pid, options.signal);
      signalled = true;
    }
    // Output read so far is kept, and the killed child is reaped after the loop.
    if (elapsed >= options.timeout_ms) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    const bool reading_stdout = elapsed >= options.stdout_read_delay_ms;
    // poll reports a hang-up even when no events are asked for, so the loop below also has to skip
    // this stream until its delay is over.
    fds[0].events = reading_stdout ? POLLIN : 0;
    // The 10 ms limit keeps the clock checks going while the child is silent.
    if (poll(fds, 2, 10) < 0 && errno != EINTR) break;
    if (options.when_stopped) look_at_child(WNOHANG);
    for (int k = 0; k < 2; ++k) {
      if (k == 0 && !reading_stdout) continue;
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
        if (k == 0 && !signalled && options.signal_after_lines >= 0 && signal_at < 0 &&
            std::count(result.out.begin(), result.out.end(), '\n') >= options.signal_after_lines) {
          // If the awaited line is read in a round begun at 120 ms and the delay is 50, the signal
          // falls due at 170. Without a delay it is sent at once, before the child gets much
          // further.
          signal_at = elapsed + options.signal_delay_ms;
          if (options.signal_delay_ms == 0) {
            kill(pid, options.signal);
            signalled = true;
          }
        }
      } else {
        // An error ends the stream just as a read of 0 does: on Linux a terminal's controller
        // gives EIO once the other side is closed everywhere.
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_streams;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // A signal meant to arrive late must still arrive when the output streams closed early.
  while (!reaped) {
    const bool waiting_to_signal = !signalled && signal_at >= 0;
    // With a signal still due the child is polled every millisecond; otherwise the wait can block.
    // A line count that was never reached leaves signal_at at -1, and no signal is sent.
    look_at_child(waiting_to_signal ? WNOHANG : 0);
    if (reaped) break;
    if (!waiting_to_signal) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (elapsed >= signal_at) {
      kill(pid, options.signal);
      signalled = true;
    } else {
      usleep(1000);
    }
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  // WCOREDUMP means something only for a child that a signal ended.
  result.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  return result;
}

}  // namespace brimlet::test
