#include "whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimlet::prepare {
namespace {

char pending[PATH_MAX + 1];
volatile sig_atomic_t pending_set = 0;

void on_interrupt(int sig) {
  if (pending_set) unlink(pending);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, std::string& error) {
  for (std::size_t done = 0; done < bytes.size();) {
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

// Gives the finished temporary its name without replacing anything: a hard link, or where the
// file system has none, a rename that refuses an existing name.
bool name_without_replacing(const char* temp, const char* file, std::string& error) {
  if (link(temp, file) == 0) return true;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, file, RENAME_NOREPLACE) == 0) return true;
  }
  error = errno == EEXIST ? "it exists; --force replaces it" : std::strerror(errno);
  return false;
}

}  // namespace

bool write_new_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    bool replace, Identity input, std::string& error) {
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && st.st_dev == input.device && st.st_ino == input.inode) {
    error = "that is the input itself; name another output with -o";
    return false;
  }
  if (!replace && lstat(file.c_str(), &st) == 0) {
    error = "it exists; --force replaces it";
    return false;
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  // A leading dot and a random tail, never ".wav": brimlet does not take a leftover for an input.
  std::string name = file.filename().string();
  name.insert(0, 1, '.');
  name.append(".XXXXXX");
  const std::string temp = (folder / name).string();
  if (temp.size() > PATH_MAX) {
    error = std::strerror(ENAMETOOLONG);
    return false;
  }
  std::memcpy(pending, temp.c_str(), temp.size() + 1);
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  const int fd = mkostemp(pending, O_CLOEXEC);
  if (fd >= 0) pending_set = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkostemp makes the file private; the finished one gets the mode any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  if (!ok) error = std::strerror(errno);
  ok = ok && write_all(fd, bytes, error);
  if (close(fd) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    if (replace) {
      ok = rename(pending, file.c_str()) == 0;
      if (!ok) error = std::strerror(errno);
    } else {
      ok = name_without_replacing(pending, file.c_str(), error);
    }
  }
  sigprocmask(SIG_BLOCK, &interrupts, &before);
  unlink(pending);  // the name it was written under; after a link, the file keeps its new one
  pending_set = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

void remove_temporary_file_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

}  // namespace brimlet::prepare
