#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimlet::preview {
namespace {

// The temporary file being written, for the signal handler; empty when there is none.
char pending[PATH_MAX + 1];
volatile sig_atomic_t pending_set = 0;

void on_interrupt(int sig) {
  if (pending_set) unlink(pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, std::string& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_to_standard_output(std::span<const std::uint8_t> bytes, std::string& error) {
  if (write_all(STDOUT_FILENO, bytes, error)) return true;
  error = "standard output: " + error;
  return false;
}

bool write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                      std::string& error) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  // A leading dot and a random tail: no name that ends in ".wav", so brimlet never takes a
  // leftover for an input.
  const std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  if (temp.size() > PATH_MAX) {
    error = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::memcpy(pending, temp.c_str(), temp.size() + 1);
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  // The name is set and the file made while no interrupt can come between the two.
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const int fd = mkostemp(pending, O_CLOEXEC);
  if (fd >= 0) pending_set = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; a finished preview gets the mode any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = true;
  if (fchmod(fd, 0666 & ~mask) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  ok = ok && write_all(fd, bytes, error);
  if (close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok && rename(pending, file.c_str()) != 0) {
    error = std::strerror(errno);
    ok = false;
  }
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  if (!ok) unlink(pending);
  pending_set = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

void remove_temporary_files_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace brimlet::preview
