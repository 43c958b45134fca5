// What the POSIX file layer (posix/file_record.cpp) needs of Linux, and the directory search,
// which is Linux's own: getdents64, O_TMPFILE, O_PATH, /proc/self/fd once it is known to be
// procfs, statx, the access ACL's attribute, getrandom.
// NOTES.md beside this file says what each gives.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "../posix/beyond_posix.h"
#include "file_record.h"
#include "input_name.h"

namespace brimlet {
namespace {

// The directory search's own state: its descriptor and one buffer of entries, read by getdents64
// so that the search allocates nothing.
struct SearchState {
  int fd;
  std::size_t at;
  std::size_t end;
  alignas(alignof(dirent64)) unsigned char entries[32768];
};
SearchState SEARCH{-1, 0, 0, {}};

// /proc/self/fd, held open once it is known to be procfs itself, or -1 where /proc is missing or
// something else: a tmpfs mounted over /proc (a container's operator may give it one) could lead
// any /proc/self/fd/N to any file. Every use of /proc goes through this descriptor, so the path is
// looked up once; where it is -1 the routes that do without /proc are taken.
int proc_fd_folder() {
  static int folder = -2;
  if (folder == -2) {
    int fd;
    do fd = openat(AT_FDCWD, "/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct statfs fs;
    if (fd >= 0 && (fstatfs(fd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC)) {
      close(fd);
      fd = -1;
    }
    folder = fd;
  }
  return folder;
}

// The entry of /proc/self/fd that reaches the file behind `fd` itself.
struct ByDescriptor {
  explicit ByDescriptor(int fd) { std::snprintf(entry, sizeof entry, "%d", fd); }
  char entry[16];
};

IoCode search_step(DirectorySearch& search, bool& found) {
  found = false;
  for (;;) {
    if (SEARCH.at >= SEARCH.end) {
      const ssize_t n = getdents64(SEARCH.fd, SEARCH.entries, sizeof SEARCH.entries);
      if (n < 0) {
        if (errno == EINTR) continue;  // the directory keeps its place; the next call resumes there
        return io_code_from_errno(errno, Transfer::read);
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
    if (!is_input_name(name)) continue;
    // Longer than any file system here gives (FUSE's 1,024 bytes): an entry never passed over
    // but reported, before its progress line.
    if (name.size() > LONGEST_NAME || !copy_name(search.Name, name)) return IO_INVALID_FILENAME;
    found = true;
    return IO_OK;
  }
}

// The access ACL in the attribute's own form: a 4-byte version, then entries of a 2-byte tag, a
// 2-byte permission set and a 4-byte id, all little-endian whatever the machine.
constexpr std::size_t ACL_HEADER = 4, ACL_ENTRY = 8;
constexpr unsigned ACL_GROUP_OBJ = 0x04, ACL_OTHER = 0x20;

unsigned little_16(const unsigned char* at) { return at[0] | static_cast<unsigned>(at[1]) << 8; }

// The ACL `acl` of `size` bytes, its owning group's entry given what others get: the file's group
// is no longer the group that entry was for. Named entries and the mask stay as they are.
void give_group_entry_to_others(unsigned char* acl, std::size_t size) {
  unsigned char* group = nullptr;
  const unsigned char* other = nullptr;
  for (std::size_t at = ACL_HEADER; at + ACL_ENTRY <= size; at += ACL_ENTRY) {
    const unsigned tag = little_16(acl + at);
    if (tag == ACL_GROUP_OBJ) group = acl + at;
    if (tag == ACL_OTHER) other = acl + at;
  }
  if (group == nullptr) return;
  group[2] = other != nullptr ? other[2] : 0;
  group[3] = other != nullptr ? other[3] : 0;
}

}  // namespace

namespace beyond_posix {

int open_unnamed_file() {
  // Without procfs the finished file could not be given its name (AT_EMPTY_PATH would need
  // CAP_DAC_READ_SEARCH): the named route, then.
  if (proc_fd_folder() < 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  do fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  // EOPNOTSUPP: a file system without unnamed files; EISDIR and EINVAL: a kernel without them.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

int link_unnamed_file(int fd, const char* name) {
  const ByDescriptor by_descriptor(fd);
  int linked;
  do linked = linkat(proc_fd_folder(), by_descriptor.entry, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
  while (linked != 0 && errno == EINTR);
  return linked;
}

// Without procfs a lease is waited for by asking again: the first non-blocking open told the
// holder to give the lease up, and the kernel takes it away once the lease-break time (45 s
// unless set otherwise) has passed, so the open succeeds within that time. Every ask is
// non-blocking, so a FIFO swapped in cannot stall it. One that still answers EWOULDBLOCK after
// much longer than any break time is not waiting for a lease, and that answer stands.
int open_when_released(const char* name, int flags) {
  constexpr timespec PAUSE{0, 10 * 1000 * 1000};
  constexpr int MOST_PAUSES = 10 * 60 * 100;
  int fd = -1;
  for (int pause = 0; pause < MOST_PAUSES; ++pause) {
    nanosleep(&PAUSE, nullptr);
    fd = open(name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
  }
  return fd;
}

IoCode open_held_file(const char* name, int flags, Transfer transfer, int& fd) {
  // The file is under a lease (a file server's oplock), which a non-blocking open does not wait
  // for. Hold the file itself without opening it, and once it is known to be regular open that
  // same file through /proc, waiting as a plain open would.
  const int proc = proc_fd_folder();
  if (proc < 0) {
    fd = open_when_released(name, flags);
    return fd < 0 ? io_code_from_errno(errno, transfer) : IO_OK;
  }
  const int path = openat(AT_FDCWD, name, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (path < 0) return io_code_from_errno(errno, transfer);
  struct stat st;
  if (fstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(path);
    return IO_ACCESS_DENIED;
  }
  const ByDescriptor by_descriptor(path);
  do fd = openat(proc, by_descriptor.entry, (flags & ~O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  const int err = errno;
  close(path);
  return fd < 0 ? io_code_from_errno(err, transfer) : IO_OK;
}

bool folder_keeps_its_names() {
  // statx tells without opening the folder (FS_IOC_GETFLAGS would need it open for reading).
  constexpr std::uint64_t KEEPS = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  struct statx st {};
  if (statx(AT_FDCWD, ".", AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) != 0) return false;
  return (st.stx_attributes & st.stx_attributes_mask & KEEPS) != 0;
}

IoCode copy_access_acl(const char* name, int fd, bool group_kept) {
  // The ACL as the kernel keeps it, in the attribute's own form; the largest an attribute can be.
  static unsigned char acl[65536];
  constexpr const char* ACCESS_ACL = "system.posix_acl_access";
  // A refusal (a file system that takes no ACL on this file) means the ACL cannot be what the
  // earlier output's was, which the run does not go on without.
  const auto failed = [](int err) {
    return err == EPERM || err == EACCES || err == ENOTSUP || err == ENOSYS ? IO_ACCESS_DENIED
                                                                            : io_code_from_errno(err, Transfer::write);
  };
  const ssize_t size = lgetxattr(name, ACCESS_ACL, acl, sizeof acl);
  if (size < 0 && errno == ENOTSUP) return IO_OK;  // no ACLs here
  if (size < 0 && errno != ENODATA) return io_code_from_errno(errno, Transfer::write);
  if (size < 0) {
    // The earlier output had none; the new file may have taken one from the folder's default ACL,
    // which would let more users in than before.
    const ssize_t inherited = fgetxattr(fd, ACCESS_ACL, nullptr, 0);
    if (inherited < 0) return errno == ENODATA || errno == ENOTSUP ? IO_OK : io_code_from_errno(errno, Transfer::write);
    return fremovexattr(fd, ACCESS_ACL) == 0 || errno == ENODATA ? IO_OK : failed(errno);
  }
  if (!group_kept) give_group_entry_to_others(acl, static_cast<std::size_t>(size));
  if (fsetxattr(fd, ACCESS_ACL, acl, static_cast<std::size_t>(size), 0) != 0) return failed(errno);
  return IO_OK;
}

std::uint64_t unpredictable_bits() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  // Only before the kernel's pool is ready: unique still, if not secret.
  static std::uint64_t serial = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
         (static_cast<std::uint64_t>(getpid()) << 40) ^ ++serial * 0x9E3779B97F4A7C15u;
}

}  // namespace beyond_posix

IoCode find_first(DirectorySearch& search, bool& found) {
  found = false;
  int fd;
  do fd = openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return io_code_from_errno(errno, Transfer::read);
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
