#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "file_record.h"
#include "process.h"

namespace brimlet {
namespace {

// How the output in progress is being written, which decides what its clean-up does.
enum OutputKind : sig_atomic_t {
  NO_OUTPUT,
  UNNAMED,   // an O_TMPFILE: the kernel frees it with the process, so nothing is left to remove
  NAMED,     // a temporary file under temp_name: removed
  IN_PLACE,  // the output itself, truncated: emptied, since it cannot be put back
};

// The one output in progress. Only changed under CleanupHeld, so a signal's clean-up never sees a
// state that is half there.
struct PendingOutput {
  char temp_name[NAME_CAPACITY];
  volatile sig_atomic_t kind;
  volatile sig_atomic_t fd;
  bool replaces;  // an earlier output of that name was there when this one was started
};
PendingOutput PENDING{{}, NO_OUTPUT, -1, false};

// The directory search's own state: its descriptor and one buffer of entries, read by getdents64
// so that the search allocates nothing.
struct SearchState {
  int fd;
  std::size_t at;
  std::size_t end;
  alignas(alignof(dirent64)) unsigned char entries[32768];
};
SearchState SEARCH{-1, 0, 0, {}};

int fd_of(const FileRecord& file) { return static_cast<int>(file.handle); }

IoCode from_errno(Transfer transfer = Transfer::none) { return io_code_from_errno(errno, transfer); }

IoCode close_fd(FileRecord& file, Transfer transfer) {
  const int fd = fd_of(file);
  file.handle = -1;
  // Linux releases the descriptor even when close reports an error, so it is never retried; an
  // interrupted close has therefore already done all there is to do.
  return close(fd) == 0 || errno == EINTR ? IO_OK : from_errno(transfer);
}

// The name under which /proc reaches the file behind `fd` itself.
struct ByDescriptor {
  explicit ByDescriptor(int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
  char path[32];
};

// ".brimlet-" and 16 hexadecimal digits nobody can guess, so that no file left by a killed run,
// nor one planted by another user, can stand in the way of a later run.
void random_temp_name(char (&name)[NAME_CAPACITY]) {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Only before the kernel's pool is ready: unique still, if not secret.
    static std::uint64_t serial = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
           (static_cast<std::uint64_t>(getpid()) << 40) ^ ++serial * 0x9E3779B97F4A7C15u;
  }
  std::snprintf(name, sizeof name, ".brimlet-%016llx.tmp", static_cast<unsigned long long>(bits));
}

// Whether a new file in this directory may take the place of the earlier output `st`. Where the
// directory refuses new files, or is sticky and the earlier output belongs to someone else, the
// rename route is closed although a plain truncation of the output would work.
bool may_replace(const struct stat& st) {
  if (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno != EACCES;
  struct stat folder;
  if (stat(".", &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return true;
  const uid_t me = geteuid();
  return me == 0 || me == st.st_uid || me == folder.st_uid;
}

// Makes the output in progress a file under a temporary name no file holds yet: `make` creates it
// under the name offered, answering -1 with errno EEXIST when the name is taken.
template <typename Make>
IoCode under_random_name(Make make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    char temp[NAME_CAPACITY];
    random_temp_name(temp);
    CleanupHeld held;
    if (make(temp) < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return from_errno(Transfer::write);
    }
    std::memcpy(PENDING.temp_name, temp, sizeof temp);
    PENDING.kind = NAMED;
    return IO_OK;
  }
  return io_code_from_errno(EEXIST, Transfer::write);
}

// The output written where it is, as a plain create would: truncated now, and not atomic.
IoCode open_in_place(FileRecord& file) {
  CleanupHeld held;
  int fd;
  // Not O_CREAT: in a sticky folder the kernel may refuse to open another user's file with it.
  // O_NONBLOCK and O_NOFOLLOW keep a FIFO or a link swapped in after the check from blocking or
  // redirecting the open.
  do fd = open(file.name, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return from_errno(Transfer::write);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return IO_ACCESS_DENIED;
  }
  PENDING.fd = fd;
  PENDING.kind = IN_PLACE;
  file.handle = fd;
  return IO_OK;
}

// An unnamed file in the output's folder, where the file system has them; elsewhere a file under
// an unpredictable name.
IoCode open_temporary(FileRecord& file) {
  int fd;
  // 0666 less the umask, as a plain create would give.
  do fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    CleanupHeld held;
    PENDING.kind = UNNAMED;
    file.handle = fd;
    return IO_OK;
  }
  // EOPNOTSUPP: a file system without unnamed files; EISDIR and EINVAL: a kernel without them.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return from_errno(Transfer::write);
  // O_EXCL: never reuse or follow something already there.
  if (IoCode code = under_random_name([&](const char* temp) {
        return fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      }))
    return code;
  file.handle = fd;
  return IO_OK;
}

// Gives the unnamed file behind `fd` a name; fails with EEXIST where the name is taken.
int link_descriptor(int fd, const char* name) {
  const ByDescriptor by_descriptor(fd);
  int linked;
  do linked = linkat(AT_FDCWD, by_descriptor.path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
  while (linked != 0 && errno == EINTR);
  // Without /proc, the descriptor itself, which needs CAP_DAC_READ_SEARCH.
  if (linked != 0 && errno == ENOENT) linked = linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
  return linked;
}

// Gives the unnamed file a temporary name, so that it can then be renamed over the output.
// Called under CleanupHeld.
IoCode link_unnamed(int fd) {
  return under_random_name([fd](const char* temp) { return link_descriptor(fd, temp); });
}

// A replaced output keeps what a truncation would have kept: its permission bits, and its owner
// and group as far as this user may give them. Set-id bits are not carried over: a write by
// anyone but root would have cleared them.
// Usually the new file has them already: each change is an inode update the file system
// journals, so only what differs is changed.
void keep_attributes(int fd, const struct stat& earlier) {
  struct stat now;
  const bool known = fstat(fd, &now) == 0;
  const bool owner_differs = !known || now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid;
  if (owner_differs && fchown(fd, earlier.st_uid, earlier.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
  // A change of owner may have cleared bits, so then the mode is set whatever it was.
  if (owner_differs || (now.st_mode & 07777) != (earlier.st_mode & 0777))
    (void)!fchmod(fd, earlier.st_mode & 0777);
}

IoCode search_step(DirectorySearch& search, bool& found) {
  found = false;
  for (;;) {
    if (SEARCH.at >= SEARCH.end) {
      const ssize_t n = getdents64(SEARCH.fd, SEARCH.entries, sizeof SEARCH.entries);
      if (n < 0) {
        if (errno == EINTR) continue;  // the directory keeps its place; the next call resumes there
        return from_errno(Transfer::read);
      }
      if (n == 0) return IO_OK;
      SEARCH.at = 0;
      SEARCH.end = static_cast<std::size_t>(n);
    }
    const unsigned char* entry = SEARCH.entries + SEARCH.at;
    unsigned short length;
    std::memcpy(&length, entry + offsetof(dirent64, d_reclen), sizeof length);
    SEARCH.at += length;
    const char* d_name = reinterpret_cast<const char*>(entry + offsetof(dirent64, d_name));
    const std::string_view name(d_name, strnlen(d_name, length - offsetof(dirent64, d_name)));
    if (name.size() < 4 || strncasecmp(name.data() + name.size() - 4, ".wav", 4) != 0) continue;
    if (!copy_name(search.Name, name)) continue;  // cannot happen: a name is at most 255 bytes
    found = true;
    return IO_OK;
  }
}

}  // namespace

IoCode open_existing(FileRecord& file) {
  struct stat st;
  if (stat(file.name, &st) != 0) return from_errno();
  if (!S_ISREG(st.st_mode)) return IO_ACCESS_DENIED;
  // O_NONBLOCK keeps the open itself from waiting should the name be swapped for a FIFO after
  // the check; it changes nothing for a regular file.
  int fd;
  do fd = open(file.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EWOULDBLOCK) {
    // The file is under a write lease (a file server's oplock), which a non-blocking open does
    // not wait for. Hold the file itself without opening it, and once it is known to be regular
    // open that same file through /proc, waiting as a plain open would.
    const int path = open(file.name, O_PATH | O_CLOEXEC);
    if (path < 0) return from_errno();
    if (fstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(path);
      return IO_ACCESS_DENIED;
    }
    const ByDescriptor by_descriptor(path);
    do fd = open(by_descriptor.path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    const int err = fd < 0 && errno == ENOENT ? EWOULDBLOCK : errno;  // ENOENT: no /proc here
    close(path);
    if (fd < 0) return io_code_from_errno(err);
  }
  if (fd < 0) return from_errno();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return IO_ACCESS_DENIED;
  }
  file.handle = fd;
  file.size = static_cast<std::uint64_t>(st.st_size);
  return IO_OK;
}

IoCode create_output(FileRecord& file) {
  // What a plain create-or-truncate of the name would refuse, this refuses too, before anything
  // is written. A symbolic link is not followed: the rename replaces the link itself.
  struct stat st;
  bool earlier = false;
  if (lstat(file.name, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return IO_ACCESS_DENIED;
    if (!S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, file.name, W_OK, AT_EACCESS) != 0)
      return from_errno(Transfer::write);
    earlier = S_ISREG(st.st_mode);
  } else if (errno != ENOENT) {
    return from_errno();
  }
  if (earlier && !may_replace(st)) return open_in_place(file);
  if (IoCode code = open_temporary(file)) return code;
  PENDING.replaces = earlier;
  if (earlier) keep_attributes(fd_of(file), st);
  return IO_OK;
}

IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // A read may return less than asked before the end (FUSE, network file systems): only 0 ends
  // the file. EPIPE is no end of data here but an error the file system reports, and is one.
  while (got < into.size()) {
    const ssize_t n = read(fd_of(file), into.data() + got, into.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return from_errno(Transfer::read);
    }
  }
  return IO_OK;
}

IoCode write_bytes(FileRecord& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_of(file), bytes.data() + done, bytes.size() - done);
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

IoCode close_input(FileRecord& file) { return close_fd(file, Transfer::read); }

IoCode close_output(FileRecord& file) {
  if (PENDING.kind == IN_PLACE) {
    CleanupHeld held;
    PENDING.kind = NO_OUTPUT;
    PENDING.fd = -1;
    // A failed run leaves the output empty rather than partly written.
    if (IoCode code = close_fd(file, Transfer::write)) {
      (void)!truncate(file.name, 0);
      return code;
    }
    return IO_OK;
  }
  if (PENDING.kind == UNNAMED) {
    CleanupHeld held;
    // A new output needs no rename: the complete file takes its name in one step. Should the
    // name have appeared meanwhile, the link refuses it and the rename below replaces it.
    if (!PENDING.replaces) {
      if (link_descriptor(fd_of(file), file.name) == 0) {
        PENDING.kind = NO_OUTPUT;
        if (IoCode code = close_fd(file, Transfer::write)) {
          unlink(file.name);  // it was this run's own, and is not known to be whole
          return code;
        }
        return IO_OK;
      }
      if (errno != EEXIST) return from_errno(Transfer::write);
    }
    if (IoCode code = link_unnamed(fd_of(file))) return code;
  }
  if (IoCode code = close_fd(file, Transfer::write)) return code;
  CleanupHeld held;
  int renamed;
  do renamed = rename(PENDING.temp_name, file.name);
  while (renamed != 0 && errno == EINTR);
  if (renamed != 0) return from_errno(Transfer::write);
  PENDING.kind = NO_OUTPUT;
  return IO_OK;
}

void discard_output(FileRecord& file) {
  CleanupHeld held;
  if (PENDING.kind == IN_PLACE && file.handle >= 0) (void)!ftruncate(fd_of(file), 0);
  if (file.handle >= 0) close(fd_of(file));
  file.handle = -1;
  if (PENDING.kind == NAMED) unlink(PENDING.temp_name);
  PENDING.kind = NO_OUTPUT;
  PENDING.fd = -1;
}

void discard_pending_output_on_interrupt() {
  if (PENDING.kind == NAMED) unlink(PENDING.temp_name);
  if (PENDING.kind == IN_PLACE && PENDING.fd >= 0) (void)!ftruncate(PENDING.fd, 0);
}

IoCode find_first(DirectorySearch& search, bool& found) {
  found = false;
  int fd;
  do fd = openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return from_errno(Transfer::read);
  SEARCH.fd = fd;
  SEARCH.at = SEARCH.end = 0;
  search.handle = &SEARCH;
  return search_step(search, found);
}

IoCode find_next(DirectorySearch& search, bool& found) { return search_step(search, found); }

void find_close(DirectorySearch& search) {
  if (search.handle != nullptr) close(SEARCH.fd);
  SEARCH.fd = -1;
  search.handle = nullptr;
}

}  // namespace brimlet
