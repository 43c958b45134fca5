// POSIX processes and pipes, on the machine that runs the tests (the Windows program runs
// there too, under Wine; a cross build's, under its emulator).
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "files.h"

namespace brimlet::test {

// Returns the names in the order the directory yields them, deliberately unsorted: sorting would
// lose the order this function exists to report.
std::vector<std::string> input_order(const fs::path& dir) {
  // The Windows program sees the directory through Windows' own search, whose order is its own.
  if (target_is_windows()) return split_lines(run_helper(dir, {"list"}).out);
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw std::system_error(errno, std::generic_category(), "opendir " + dir.string());
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // Compares the last four characters without regard to case, so "A.WAV" counts, and so does a
    // file named just ".wav".
    if (n.size() >= 4 && strcasecmp(n.c_str() + n.size() - 4, ".wav") == 0) names.push_back(n);
  }
  closedir(d);
  return names;
}

RunOptions as_nobody(RunOptions options) {
  const std::vector<std::string> setpriv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  options.wrapper.insert(options.wrapper.begin(), setpriv.begin(), setpriv.end());
  options.from_copies_nobody_reaches = true;
  return options;
}

namespace {

// Whether the user nobody may read and run `file`, as the kernel judges it for that user: every
// folder on the way searchable, the file readable and executable.
bool nobody_reaches(const fs::path& file) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0) _exit(2);
    _exit(access(file.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr fs::perms EVERYONE_MAY_ENTER = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec;

}  // namespace

std::string reachable_by_nobody(const std::string& file, std::string* why) {
  static std::unique_ptr<TempDir> copies;
  static std::map<std::string, std::string> copy_of;  // the file itself where nobody reaches it
  if (const auto known = copy_of.find(file); known != copy_of.end()) return known->second;
  if (nobody_reaches(file)) return copy_of[file] = file;
  std::error_code error;
  if (!copies) {
    copies = std::make_unique<TempDir>();
    fs::permissions(copies->path(), EVERYONE_MAY_ENTER, error);
  }
  // A folder of its own for each copy, so that two files of one name stay apart.
  const fs::path folder = *copies / std::to_string(copy_of.size() + 1);
  const fs::path copy = folder / fs::path(file).filename();
  if (fs::create_directory(folder, error)) fs::permissions(folder, EVERYONE_MAY_ENTER, error);
  if (!error) fs::copy_file(file, copy, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(copy, EVERYONE_MAY_ENTER, error);
  if (error || !nobody_reaches(copy)) {
    if (why != nullptr)
      *why = "the user nobody cannot reach " + file + ", nor a copy of it in " + copies->path().string() +
             (error ? ": " + error.message() : std::string());
    return "";
  }
  copy_of[file] = copy.string();
  return copy.string();
}

namespace {

// The program `command` starts (after the emulator's words, where it starts with them), and the
// preloads a wrapper's `LD_PRELOAD=` names, by paths nobody reaches. The arguments are left as
// they are: a test may mean nobody not to reach them.
void let_nobody_reach(std::vector<std::string>& wrapper, std::vector<std::string>& command) {
  auto reachable = [](const std::string& word) {
    std::error_code error;
    if (!fs::is_regular_file(word, error)) return word;
    const std::string copy = reachable_by_nobody(word);
    return copy.empty() ? word : copy;
  };
  const std::vector<std::string>& emulated = emulator();
  const bool under_emulator = !emulated.empty() && command.size() > emulated.size() &&
                              std::equal(emulated.begin(), emulated.end(), command.begin());
  if (!command.empty()) command.front() = reachable(command.front());
  if (under_emulator) command[emulated.size()] = reachable(command[emulated.size()]);
  const std::string preload = "LD_PRELOAD=";
  for (std::string& word : wrapper) {
    if (word.rfind(preload, 0) != 0) continue;
    std::string paths = preload;
    std::size_t start = preload.size();
    while (start < word.size()) {
      std::size_t end = word.find(' ', start);
      if (end == std::string::npos) end = word.size();
      if (end > start) paths += (paths.size() > preload.size() ? " " : "") + reachable(word.substr(start, end - start));
      start = end + 1;
    }
    word = paths;
  }
}

}  // namespace

// Makes a directory to put on PATH, holding a script called brimlet that starts the real command.
// `dir` must exist already.
fs::path brimlet_on_path(const fs::path& dir) {
  const fs::path bin = dir / "bin";
  fs::create_directory(bin);
  // With exec the shell is replaced by the command, so signals and the exit status pass straight
  // through. The words are set in single quotes and must not contain one themselves.
  std::string script = "#!/bin/sh\nexec";
  for (const std::string& word : brimlet_command()) script += " '" + word + "'";
  script += " \"$@\"\n";
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before anyone can run it.
  std::ofstream(bin / "brimlet") << script;
  // Others need read permission as well as execute, because the shell opens the script as a file
  // when another user runs it.
  fs::permissions(bin / "brimlet", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  return bin;
}

// Returns standard output alone. The exit status is dropped, and a command that cannot be started
// gives "", so callers judge by the text.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

RunResult run_helper(const fs::path& dir, const std::vector<std::string>& args) {
  RunResult r = run_command(helper_command(args), dir);
  if (r.exit_code != 0) throw std::runtime_error("the Windows helper failed: " + r.err);
  return r;
}

unsigned long attributes_after(const fs::path& dir, const std::vector<std::string>& args) {
  // The helper's answer is read as hexadecimal: "21" gives 33. Text that holds no number makes
  // stoul() throw.
  return std::stoul(run_helper(dir, args).out, nullptr, 16);
}

// Returns once the command has printed its first line, or closed its output, so a caller can rely
// on that line as a sign of readiness.
Background::Background(const std::vector<std::string>& command, const fs::path& dir) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::vector<std::string> argv_s = command;
  // execvp() wants writable pointers ended by a null. They point into `argv_s`, which must not
  // change after this.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    // dup2() clears close-on-exec on the copy, so the new program keeps its standard output while
    // both original pipe ends close.
    dup2(out[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the writing end must go, or the read below would never see the end of
  // output from a child that exits early.
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  close(out[0]);
}

Background::~Background() {
  // SIGKILL cannot be caught or ignored, so the wait that follows ends, and it collects the child
  // so that no zombie remains.
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

RunResult run_brimlet(const fs::path& dir, const RunOptions& options) {
  if (options.program.empty()) return run_command(brimlet_command(), dir, options);
  // Another program of this build, run as the build's programs are.
  std::vector<std::string> command = emulator();
  command.push_back(options.program);
  return run_command(command, dir, options);
}

RunResult run_command(const std::vector<std::string>& command, const fs::path& dir,
                      const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");

  std::vector<std::string> argv_s = options.wrapper;
  std::vector<std::string> program = command;
  if (options.from_copies_nobody_reaches) let_nobody_reach(argv_s, program);
  argv_s.insert(argv_s.end(), program.begin(), program.end());
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (options.stdout_closed_pipe) close(out_pipe[0]);
  if (options.stdout_pipe_size > 0) fcntl(out_pipe[1], F_SETPIPE_SZ, options.stdout_pipe_size);
  if (options.stdout_nonblocking) fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  // A pseudo-terminal in raw mode, so that it passes the bytes as they were written; its
  // controller takes the place of the pipe's reading end.
  const auto open_terminal = [](int& reader) {
    int controller = -1, terminal = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "openpty");
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    close(reader);
    reader = controller;
    return terminal;
  };
  int terminal = -1;
  if (options.stdout_terminal) {
    terminal = open_terminal(out_pipe[0]);
    if (options.stdout_nonblocking) fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  }
  const int error_terminal = options.stderr_terminal ? open_terminal(err_pipe[0]) : -1;

  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A test runner may ignore SIGPIPE, or, started in the background, ignore or block the
    // interrupts; brimlet must cope with what a shell would give it: every signal at its default
    // and none blocked, unless the test asks for one ignored.
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
    } else if (terminal >= 0) {
      dup2(terminal, STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(error_terminal >= 0 ? error_terminal : err_pipe[1], STDERR_FILENO);
    for (int fd : options.closed_fds) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (terminal >= 0) close(terminal);
  if (error_terminal >= 0) close(error_terminal);

  RunResult result;
  int status = 0;
  bool reaped = false;
  // Sees whether brimlet stopped (and hands it to `when_stopped`, then continues it) or ended.
  auto look_at_child = [&](int flags) {
    int now = 0;
    if (reaped || waitpid(pid, &now, flags | WUNTRACED) != pid) return;
    if (WIFSTOPPED(now)) {
      if (options.when_stopped) options.when_stopped(pid);
      kill(pid, SIGCONT);
    } else {
      status = now;
      reaped = true;
    }
  };
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  long long signal_at = options.signal_after_ms;  // once known; -1 until then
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
    if (elapsed >= options.timeout_ms) {
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    const bool reading_stdout = elapsed >= options.stdout_read_delay_ms;
    fds[0].events = reading_stdout ? POLLIN : 0;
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
          signal_at = elapsed + options.signal_delay_ms;
          if (options.signal_delay_ms == 0) {
            kill(pid, options.signal);
            signalled = true;
          }
        }
      } else {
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
  result.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  return result;
}

}  // namespace brimlet::test
