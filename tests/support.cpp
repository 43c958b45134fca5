/*
 * Makes inputs for the end-to-end tests, runs the binary on them in a child process and judges
 * what it leaves behind. two_inputs writes recordings into a scratch directory, run_brimlet forks
 * and gathers output and exit status in a RunResult, and expect_both_converted compares both with
 * what bit_stream, progress_line and bit_name predict. Runs under faults or as another user differ
 * only in the wrapper command put in front of the binary.
 */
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

// Set where libfiu was found; cross builds run no end-to-end tests and leave them empty.
#ifndef BRIMLET_FAULT_CONTROL
#define BRIMLET_FAULT_CONTROL ""
#define BRIMLET_FIU_POSIX_PRELOAD ""
#define BRIMLET_SANITIZER_RUNTIME ""
#endif

namespace brimlet::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brimlet-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer it is given, so the pattern must be a writable
  // string and path_ can be set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so every file system call here reports into this variable
  // instead.
  std::error_code ignored;
  // Tests may leave read-only files and directories behind; open them up first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory only on the next increment, so the permissions are added
    // just in time. Links are left out because both is_directory and permissions follow them,
    // which would change a directory outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

Bytes wav(const Bytes& samples) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
               16,  0,   0,   0,   1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
               1,   0,   8,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  auto put32 = [&](std::size_t at, std::size_t v) {
    // Lowest byte first, as RIFF stores numbers: 1,572,864 (0x180000) becomes 00 00 18 00.
    for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the samples; six
  // samples give 42 here and 6 in the data size.
  put32(4, 36 + samples.size());
  put32(40, samples.size());
  out.resize(44 + samples.size());
  std::copy(samples.begin(), samples.end(), out.begin() + 44);
  return out;
}

void write_file(const fs::path& file, const Bytes& content) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // One check covers both steps: a stream that failed to open also stays failed after the write.
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

Bytes read_file(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + file.string());
  // A block at a time rather than a character at a time: some files under test are tens of MiB.
  Bytes content;
  char chunk[1 << 16];
  // The last, partial block makes read() fail yet still leaves bytes behind, which gcount() tells.
  // A file of 70,000 bytes comes as 65,536, then 4,464, then 0, which ends the loop.
  while (f.read(chunk, sizeof chunk) || f.gcount() > 0)
    content.insert(content.end(), chunk, chunk + f.gcount());
  return content;
}

std::string read_text(const fs::path& file) {
  Bytes b = read_file(file);
  return std::string(b.begin(), b.end());
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the directory without sorting, since the order of the entries is the very thing asked for;
// list_dir would lose it.
std::vector<std::string> input_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw std::system_error(errno, std::generic_category(), "opendir " + dir.string());
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // The length test keeps the pointer inside the name when it is shorter than the suffix.
    if (n.size() >= 4 && strcasecmp(n.c_str() + n.size() - 4, ".wav") == 0) names.push_back(n);
  }
  closedir(d);
  return names;
}

// Each run of equal samples becomes a pair of level and length, closed by FF FF. The samples 80 11
// 11 00 40 40 give 00 01, 80 02, 00 01, 80 02, FF FF; no samples give FF FF alone.
Bytes bit_stream(const Bytes& samples) {
  Bytes out;
  for (std::size_t start = 0, end; start < samples.size(); start = end) {
    // Runs are split by sample value, not by level: 0x11 followed by 0x40 makes two pairs, though
    // both have level 0x80.
    for (end = start + 1; end < samples.size() && samples[end] == samples[start];) ++end;
    const std::uint8_t value = samples[start];
    out.push_back(value == 0x00 || value == 0x80 ? 0x00 : 0x80);
    // A run of 300 still makes one pair, with its length held at 255.
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(end - start, 255)));
  }
  out.push_back(0xFF);
  out.push_back(0xFF);
  return out;
}

std::string bit_name(const std::string& input) {
  // Takes for granted a suffix of four characters, as the names from input_order have: "first.wav"
  // becomes "FIRST.BIT".
  std::string name = input.substr(0, input.size() - 4) + ".BIT";
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

testing::AssertionResult holds_stream(const fs::path& file, const Bytes& samples) {
  if (!fs::exists(file)) return testing::AssertionFailure() << file.filename() << " is missing";
  const Bytes got = read_file(file);
  const Bytes want = bit_stream(samples);
  if (got == want) return testing::AssertionSuccess();
  // Both ends are passed, so the comparison stops at the shorter content. When one is a prefix of
  // the other, the offset reported is the shorter length.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << file.filename() << ": " << got.size() << " bytes, expected "
                                     << want.size() << ", first difference at "
                                     << (diff.first - got.begin());
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir))
    if (name.rfind(".brimlet-", 0) == 0) found.push_back(name);
  return found;
}

TwoInputs two_inputs(const fs::path& dir) {
  const Bytes small = {0x80, 0x11, 0x11, 0x00, 0x40, 0x40};
  // Every neighbour differs: the stream is twice as long as the samples.
  Bytes large(3 * (1 << 20) / 2);
  // Each of the 1,572,864 samples is a run of one and takes two bytes, so the stream is 3,145,728
  // bytes plus the closing two.
  for (std::size_t k = 0; k < large.size(); ++k) large[k] = k % 2 == 0 ? 0x00 : 0x40;
  write_file(dir / "first.wav", wav(small));
  write_file(dir / "second.wav", wav(small));
  // The directory decides which name comes first, so both files must exist before their roles are
  // known. Rewriting the second in place keeps its entry, and with it the order. The directory
  // must hold no other .wav file, or order[1] could name that one.
  const std::vector<std::string> order = input_order(dir);
  write_file(dir / order[1], wav(large));
  return {order[0], order[1], small, large};
}

std::string progress_line(const std::string& input) { return "Processing file " + input + "\r\n"; }

void expect_both_converted(const fs::path& dir, const TwoInputs& in, const RunResult& r) {
  // These are EXPECT checks, so one failed run reports the status, the output and the files
  // together.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0) << strsignal(r.term_signal);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, progress_line(in.first) + progress_line(in.second));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.second), in.second_samples));
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

std::string brimlet_binary() { return BRIMLET_BINARY; }

std::string without_fault_control() {
  if (std::string(BRIMLET_FAULT_CONTROL).empty() || std::string(BRIMLET_FIU_POSIX_PRELOAD).empty())
    return "libfiu was not found when this build was configured (install fiu-utils and libfiu-dev)";
  return "";
}

RunOptions with_faults(const std::string& requests) {
  const std::string sanitizer = BRIMLET_SANITIZER_RUNTIME;
  // A sanitizer runtime has to be loaded ahead of other libraries, so it leads the list, which is
  // separated by blanks.
  std::string preload = sanitizer.empty() ? "" : sanitizer + " ";
  preload += std::string(BRIMLET_FAULT_CONTROL) + " " + BRIMLET_FIU_POSIX_PRELOAD;
  RunOptions options;
  // Each setting is one argument and passes through no shell, so the blanks and semicolons in it
  // need no quoting.
  options.wrapper = {"env", "LD_PRELOAD=" + preload, "BRIMLET_FAULT=" + requests};
  return options;
}

// The supplementary groups have to be cleared too, or root's would stay with the new user and
// could still grant access.
const std::vector<std::string> NOBODY_WRAPPER = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                 "--clear-groups"};

std::string without_root_and_setpriv() {
  if (geteuid() != 0) return "needs root to run brimlet as nobody; CI runs as root";
  if (!have_program("setpriv")) return "setpriv (util-linux) is not installed";
  return "";
}

bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is inclusive so that an empty entry at the end of PATH is tried as well; it yields a
  // relative path, meaning the current directory. With "/usr/bin:/bin" (13 characters) start goes
  // 0, 9, 14 and stops.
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
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of the program; the copies dup2 makes lack the flag and
  // survive. An inherited read end would keep a pipe alive whose reader is meant to be gone.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");

  // The wrapper's words come first, so the program and its arguments become the wrapper's own
  // arguments. argv points into these strings, which must not change from there until exec.
  std::vector<std::string> argv_s = options.wrapper;
  argv_s.push_back(options.program.empty() ? brimlet_binary() : options.program);
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Closed before the fork, so that even the child's first write finds no reader.
  if (options.stdout_closed_pipe) close(out_pipe[0]);
  if (options.stdout_pipe_size > 0) fcntl(out_pipe[1], F_SETPIPE_SZ, options.stdout_pipe_size);
  // The flag belongs to the open pipe end, which the child's standard output shares after dup2;
  // the reading end stays blocking.
  if (options.stdout_nonblocking) fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  // A pseudo-terminal in raw mode, so that it passes the bytes as they were written.
  int terminal = -1;
  if (options.stdout_terminal) {
    int controller = -1;
    termios raw{};
    // A terminal's usual output processing would turn each line feed into CR LF and so add a
    // second CR to the progress lines.
    cfmakeraw(&raw);
    if (openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "openpty");
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    close(out_pipe[0]);
    // The controlling side takes the place of the pipe's read end, so the loop below reads both
    // alike.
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
    // Must follow the reset above. Unlike a handler, an ignored signal stays ignored across exec.
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // _exit leaves without running the test runner's exit handlers or flushing its buffers a
    // second time.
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
    dup2(err_pipe[1], STDERR_FILENO);
    // Comes last, because the dup2 calls above would open these descriptors again.
    for (int fd : options.closed_fds) close(fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must give up its writing ends, or the reads below would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (terminal >= 0) close(terminal);

  RunResult result;
  int status = 0;
  bool reaped = false;
  // Sees whether brimlet stopped (and hands it to `when_stopped`, then continues it) or ended.
  auto look_at_child = [&](int flags) {
    int now = 0;
    // Once reaped, the pid may belong to another process, so it is not waited for again.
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
  // poll skips a negative descriptor, which is how a stream is marked as finished or never read.
  pollfd fds[2] = {{options.stdout_closed_pipe ? -1 : out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = options.stdout_closed_pipe ? 1 : 2;
  while (open_streams > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (!signalled && options.signal_after_ms >= 0 && elapsed >= options.signal_after_ms) {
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
    // The 10 ms limit keeps the loop turning while the child is silent, so that timeouts and timed
    // signals are noticed.
    if (poll(fds, 2, 10) < 0 && errno != EINTR) break;
    // A stopped child keeps its streams open, so without this look the loop would wait for it
    // until the timeout.
    if (options.when_stopped) look_at_child(WNOHANG);
    for (int k = 0; k < 2; ++k) {
      if (k == 0 && !reading_stdout) continue;
      // A hang-up counts as readable: only the read that follows tells whether data is left or the
      // stream has ended.
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
        // Counts over everything received so far, since one read may hold several lines or part of
        // one.
        if (k == 0 && !signalled && options.signal_after_lines >= 0 &&
            std::count(result.out.begin(), result.out.end(), '\n') >= options.signal_after_lines) {
          kill(pid, options.signal);
          signalled = true;
        }
      } else {
        // End of file and errors both finish the stream; a pseudo-terminal reports its closed far
        // side as an error, not as end of file.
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
    const bool waiting_to_signal = !signalled && options.signal_after_ms >= 0;
    // Blocks in waitpid unless a timed signal is still due; then it only looks, and sleeps 1 ms
    // between looks. A stop also returns from here, and the loop goes round again.
    look_at_child(waiting_to_signal ? WNOHANG : 0);
    if (reaped) break;
    if (!waiting_to_signal) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start).count();
    if (elapsed >= options.signal_after_ms) {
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
