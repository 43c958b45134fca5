#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "file_record.h"
#include "process.h"

namespace brimlet {
namespace {

// The one output in progress: the temporary file it is written to until it is complete. Only
// changed under CleanupHeld, so an interrupt's clean-up never sees a name that is half there.
struct PendingOutput {
  char temp_name[NAME_CAPACITY];
  volatile sig_atomic_t active;
};
PendingOutput PENDING{};

int fd_of(const FileRecord& file) { return static_cast<int>(file.handle); }

IoCode from_errno(Transfer transfer = Transfer::none) { return io_code_from_errno(errno, transfer); }

bool copy_name(char (&to)[NAME_CAPACITY], std::string_view from) {
  if (from.size() >= NAME_CAPACITY) return false;
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
  return true;
}

IoCode close_fd(FileRecord& file) {
  const int fd = fd_of(file);
  file.handle = -1;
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
  file.handle = fd;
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
    CleanupHeld held;
    // O_EXCL: never reuse or follow something already there. 0666 less the umask, as a plain
    // create would give.
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return from_errno(Transfer::write);
    }
    std::memcpy(PENDING.temp_name, temp, sizeof temp);
    PENDING.active = 1;
    file.handle = fd;
    return IO_OK;
  }
  return io_code_from_errno(EEXIST, Transfer::write);
}

IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // One request: inputs are regular files, for which the kernel returns less than asked only
  // at end of file.
  for (;;) {
    ssize_t n = read(fd_of(file), into.data(), into.size());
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

IoCode close_input(FileRecord& file) { return close_fd(file); }

IoCode close_output(FileRecord& file) {
  if (IoCode code = close_fd(file)) return code;
  CleanupHeld held;
  int renamed;
  do renamed = rename(PENDING.temp_name, file.name);
  while (renamed != 0 && errno == EINTR);
  if (renamed != 0) return from_errno(Transfer::write);
  PENDING.active = 0;
  return IO_OK;
}

void discard_output(FileRecord& file) {
  CleanupHeld held;
  if (file.handle >= 0) close(fd_of(file));
  file.handle = -1;
  if (PENDING.active) unlink(PENDING.temp_name);
  PENDING.active = 0;
}

void discard_pending_output_on_interrupt() {
  if (PENDING.active) unlink(PENDING.temp_name);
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

}  // namespace brimlet
