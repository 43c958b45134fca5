#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace brimlet::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "brimlet-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files and directories behind; open them up first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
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
    for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(4, 36 + samples.size());
  put32(40, samples.size());
  out.resize(44 + samples.size());
  std::copy(samples.begin(), samples.end(), out.begin() + 44);
  return out;
}

void write_file(const fs::path& file, const Bytes& content) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

Bytes read_file(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + file.string());
  // A block at a time rather than a character at a time: some files under test are tens of MiB.
  Bytes content;
  char chunk[1 << 16];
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

std::vector<std::string> input_order(const fs::path& dir) {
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

std::string brimlet_binary() { return BRIMLET_BINARY; }

bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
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
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe");

  std::vector<std::string> argv_s = options.wrapper;
  argv_s.push_back(options.program.empty() ? brimlet_binary() : options.program);
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (options.stdout_closed_pipe) close(out_pipe[0]);

  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // A test runner may ignore SIGPIPE; brimlet must cope with what a shell would give it.
    signal(SIGPIPE, SIG_DFL);
    // Likewise a runner started in the background may ignore or block the interrupts; a shell
    // hands a foreground command their defaults.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      signal(sig, SIG_DFL);
      sigaddset(&interrupts, sig);
    }
    sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    dup2(err_pipe[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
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
    if (poll(fds, 2, 10) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
        if (k == 0 && !signalled && options.signal_after_lines >= 0 &&
            std::count(result.out.begin(), result.out.end(), '\n') >= options.signal_after_lines) {
          kill(pid, options.signal);
          signalled = true;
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
  int status = 0;
  // A signal meant to arrive late must still arrive when the output streams closed early.
  for (;;) {
    const bool waiting_to_signal = !signalled && options.signal_after_ms >= 0;
    if (waitpid(pid, &status, waiting_to_signal ? WNOHANG : 0) == pid) break;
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
  return result;
}

}  // namespace brimlet::test
