#include "whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brimlet {
namespace {

// The temporary file being written, for the signal handler; pending_set is 0 when there is none.
char pending[PATH_MAX + 1];
volatile sig_atomic_t pending_set = 0;

void on_interrupt(int sig) {
  if (pending_set) unlink(pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Gives the finished temporary its name without replacing anything: a hard link, or where the
// file system has none, a rename that refuses an existing name.
int name_without_replacing(const char* temp, const char* file) {
  if (link(temp, file) == 0) return 0;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, file, RENAME_NOREPLACE) == 0) return 0;
  }
  return errno;
}

}  // namespace

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, Existing existing) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  // A leading dot and a random tail: no name that ends in ".wav", so brimlet never takes a
  // leftover for an input.
  // Appended, not "." + name: GCC 12 at -O3 takes that sum for an overlapping copy (-Wrestrict).
  std::string name = ".";
  name += file.filename().string();
  name += ".XXXXXX";
  const std::string temp = (folder / name).string();
  if (temp.size() > PATH_MAX) return ENAMETOOLONG;
  std::memcpy(pending, temp.c_str(), temp.size() + 1);
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  // The name is set and the file made while no interrupt can come between the two.
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const int fd = mkostemp(pending, O_CLOEXEC);
  const int made = fd >= 0 ? 0 : errno;
  if (fd >= 0) pending_set = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (made != 0) return made;
  // mkostemp makes the file private; the finished one gets the mode any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
  if (error == 0) error = write_all(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  bool renamed = false;
  if (error == 0 && existing == Existing::replace) {
    renamed = rename(pending, file.c_str()) == 0;
    if (!renamed) error = errno;
  } else if (error == 0) {
    error = name_without_replacing(pending, file.c_str());
  }
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  // What is left under the temporary name: a failure's file, or a linked one's first name.
  if (!renamed) unlink(pending);
  pending_set = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void remove_temporary_file_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace brimlet
