#include "file_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace brimlet {
namespace {

// The temporary file being written, for the interrupt handler. Set and cleared with the
// interrupt signals blocked, so the handler never sees a name that is half there.
volatile sig_atomic_t temp_active = 0;
char temp_path[NAME_CAPACITY];

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : INTERRUPT_SIGNALS) sigaddset(&set, sig);
  return set;
}

class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set = interrupt_set();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t saved_;
};

extern "C" void remove_temp_and_die(int sig) {
  if (temp_active) unlink(temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

IoCode from_errno(Transfer transfer = Transfer::none) { return io_code_from_errno(errno, transfer); }

bool copy_name(char (&to)[NAME_CAPACITY], std::string_view from) {
  if (from.size() >= NAME_CAPACITY) return false;
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
  return true;
}

IoCode close_fd(FileRecord& file) {
  int fd = file.fd;
  file.fd = -1;
  // Linux releases the descriptor even when close reports an error, so it is never retried; an
  // interrupted close has therefore already done all there is to do.
  return close(fd) == 0 || errno == EINTR ? IO_OK : from_errno(Transfer::write);
}

IoCode search_step(DirectorySearch& search, bool& found) {
  auto* dir = static_cast<DIR*>(search.handle);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno == EINTR) continue;  // the stream keeps its place; the next call resumes there
      found = false;
      return errno == 0 ? IO_OK : from_errno(Transfer::read);
    }
    const std::string_view name = entry->d_name;
    if (name.size() < 4 || strncasecmp(name.data() + name.size() - 4, ".wav", 4) != 0) continue;
    if (!copy_name(search.Name, name)) continue;  // cannot happen: d_name is at most 255 bytes
    found = true;
    return IO_OK;
  }
}

}  // namespace

IoCode bind_name(FileRecord& file, std::string_view name) {
  return copy_name(file.name, name) ? IO_OK : IO_INVALID_FILENAME;
}

IoCode open_existing(FileRecord& file) {
  struct stat st;
  if (stat(file.name, &st) != 0) return from_errno();
  if (!S_ISREG(st.st_mode)) return IO_ACCESS_DENIED;
  // O_NONBLOCK keeps the open itself from waiting should the name be swapped for a FIFO after
  // the check; it changes nothing for a regular file.
  int fd;
  do fd = open(file.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return from_errno();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return IO_ACCESS_DENIED;
  }
  file.fd = fd;
  file.size = static_cast<std::uint64_t>(st.st_size);
  return IO_OK;
}

IoCode create_output(FileRecord& file) {
  // What a plain create-or-truncate of the name would refuse, this refuses too, before anything
  // is written. A symbolic link is not followed: the rename replaces the link itself.
  struct stat st;
  if (lstat(file.name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return IO_ACCESS_DENIED;
    if (!S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, file.name, W_OK, AT_EACCESS) != 0)
      return from_errno(Transfer::write);
  } else if (errno != ENOENT) {
    return from_errno();
  }

  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char temp[NAME_CAPACITY];
    std::snprintf(temp, sizeof temp, ".brimlet-%ld-%u.tmp", static_cast<long>(getpid()), serial++);
    InterruptsHeld held;
    // O_EXCL: never reuse or follow something already there. 0666 less the umask, as a plain
    // create would give.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return from_errno(Transfer::write);
    }
    std::memcpy(file.temp_name, temp, sizeof temp);
    std::memcpy(temp_path, temp, sizeof temp);
    temp_active = 1;
    file.fd = fd;
    return IO_OK;
  }
  return io_code_from_errno(EEXIST, Transfer::write);
}

IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // One request: inputs are regular files, for which the kernel returns less than asked only
  // at end of file.
  for (;;) {
    ssize_t n = read(file.fd, into.data(), into.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return IO_OK;
    }
    if (errno == EPIPE) return IO_OK;  // end of data
    if (errno != EINTR) return from_errno(Transfer::read);
  }
}

IoCode write_bytes(FileRecord& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return IO_DISK_FULL;
    } else if (errno != EINTR) {
      return from_errno(Transfer::write);
    }
  }
  return IO_OK;
}

IoCode close_input(FileRecord& file) { return close_fd(file); }

IoCode close_output(FileRecord& file) {
  if (IoCode code = close_fd(file)) return code;
  InterruptsHeld held;
  int renamed;
  do renamed = rename(file.temp_name, file.name);
  while (renamed != 0 && errno == EINTR);
  if (renamed != 0) return from_errno(Transfer::write);
  temp_active = 0;
  file.temp_name[0] = '\0';
  return IO_OK;
}

void discard_output(FileRecord& file) {
  InterruptsHeld held;
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (file.temp_name[0] != '\0') unlink(file.temp_name);
  file.temp_name[0] = '\0';
  temp_active = 0;
}

IoCode find_first(DirectorySearch& search, bool& found) {
  found = false;
  DIR* dir;
  do dir = opendir(".");
  while (dir == nullptr && errno == EINTR);
  if (dir == nullptr) return from_errno(Transfer::read);
  search.handle = dir;
  return search_step(search, found);
}

IoCode find_next(DirectorySearch& search, bool& found) { return search_step(search, found); }

void find_close(DirectorySearch& search) {
  if (search.handle != nullptr) closedir(static_cast<DIR*>(search.handle));
  search.handle = nullptr;
}

IoCode write_stdout_line(std::string_view line) {
  for (;;) {
    ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return IO_OK;
    if (n >= 0) return IO_DISK_FULL;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // a non-blocking pipe that is full: wait for room, then try again
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return IO_DISK_FULL;
  }
}

void write_stderr(std::string_view text) {
  // Nothing is left to report a failing standard error to; the exit status still tells.
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  // Likewise a write past the file-size limit (ulimit -f) fails with EFBIG, a full disk, instead
  // of killing the process and leaving its temporary file behind.
  signal(SIGXFSZ, SIG_IGN);

  // A standard stream that was closed stays unusable: the slot is filled with a descriptor that
  // refuses writes, so its writes fail instead of landing in an input or an output.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int filler = open("/dev/null", O_RDONLY);
      if (filler >= 0 && filler != fd) {
        dup2(filler, fd);
        close(filler);
      }
    }
  }

  struct sigaction action {};
  action.sa_handler = remove_temp_and_die;
  action.sa_mask = interrupt_set();
  for (int sig : INTERRUPT_SIGNALS) {
    struct sigaction previous {};
    // An interrupt ignored by whoever started us stays ignored, as with any well-behaved tool.
    if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void advise_huge_pages(void* start, std::size_t length) {
#ifdef MADV_HUGEPAGE
  madvise(start, length, MADV_HUGEPAGE);
#else
  (void)start;
  (void)length;
#endif
}

std::uintptr_t load_address() {
  std::uintptr_t base = 0;
  // The first object reported is the program itself.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
        return 1;
      },
      &base);
  return base;
}

}  // namespace brimlet
