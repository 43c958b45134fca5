// companion_io on a POSIX system: the whole-or-nothing write through a temporary in the output's
// folder, registered with the process layer by its folder's descriptor and its short name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "beyond_posix.h"
#include "input.h"
#include "process.h"
#include "system_file.h"

namespace brimlet::companion {
namespace {

// ".brimlet-" and 16 hexadecimal digits nobody can guess: short whatever the output's name, and
// never ending in ".wav", so that brimlet never takes a leftover for an input.
void random_temp_name(TemporaryName& name) {
  std::snprintf(name, sizeof name, ".brimlet-%016llx.part",
                static_cast<unsigned long long>(beyond_posix::unpredictable_bits()));
}

// The folder a file of `path` goes in, and the file's name within it; AT_FDCWD for a bare name.
struct Place {
  int folder = AT_FDCWD;
  std::string name;
  ~Place() {
    if (folder != AT_FDCWD) close(folder);
  }
};

int open_place(const std::string& path, Place& place) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    place.name = path;
    return 0;
  }
  place.name = path.substr(slash + 1);
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
#ifdef O_PATH
  constexpr int SEARCH_ONLY = O_PATH;  // a folder one may write and enter but not list
#else
  constexpr int SEARCH_ONLY = O_RDONLY;
#endif
  place.folder = open(folder.c_str(), SEARCH_ONLY | O_DIRECTORY | O_CLOEXEC);
  return place.folder >= 0 ? 0 : errno;
}

int write_fd(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_chunks(int fd, const ChunkSource& chunks) {
  for (std::span<const std::uint8_t> chunk = chunks(); !chunk.empty(); chunk = chunks())
    if (const int error = write_fd(fd, chunk); error != 0) return error;
  return 0;
}

// A replaced output keeps its permission bits, as brimlet's does; set-id bits are not carried
// over, as a write by anyone but root would have cleared them.
int keep_mode_of(const Place& place, int fd) {
  struct stat earlier;
  if (fstatat(place.folder, place.name.c_str(), &earlier, 0) != 0 || !S_ISREG(earlier.st_mode)) return 0;
  const mode_t mode = earlier.st_mode & 0777;
  struct stat now;
  if (fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode) return 0;
  if (fchmod(fd, mode) == 0) return 0;
  // Where the file system gives every file one mode (FAT), that is the mode the earlier one had.
  return errno == EPERM || errno == EOPNOTSUPP || errno == ENOTSUP ? 0 : errno;
}

// Gives the finished temporary its name without replacing anything: a hard link, or where the
// file system has none, a rename that refuses an existing name.
int name_without_replacing(const Place& place, const char* temp) {
  if (linkat(place.folder, temp, place.folder, place.name.c_str(), 0) == 0) return 0;
#ifdef RENAME_NOREPLACE
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    if (renameat2(place.folder, temp, place.folder, place.name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  }
#endif
  return errno;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Done read_input_chunks(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& take) {
  const bool standard_input = path == "-";
  const int fd = standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure{std::strerror(errno)};
  std::vector<std::uint8_t> chunk(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0 || !take(std::span(chunk).first(static_cast<std::size_t>(n)))) break;
  }
  if (!standard_input) close(fd);
  if (error != 0) return Failure{std::strerror(error)};
  return {};
}

namespace system {

int write_whole(const std::string& file, const ChunkSource& chunks, Existing existing) {
  Place place;
  if (const int error = open_place(file, place); error != 0) return error;
  TemporaryName temp;
  int fd = -1;
  {
    // The file is made and registered while no ending signal can come between the two.
    CleanupHeld held;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      random_temp_name(temp);
      fd = openat(place.folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    register_named_output(fd, place.folder, temp);
  }
  int error = existing == Existing::replace ? keep_mode_of(place, fd) : 0;
  if (error == 0) error = write_chunks(fd, chunks);
  {
    CleanupHeld held;
    if (close(fd) != 0 && error == 0) error = errno;
    register_output_closed();
  }
  bool renamed = false;
  if (error == 0 && existing == Existing::replace) {
    renamed = renameat(place.folder, temp, place.folder, place.name.c_str()) == 0;
    if (!renamed) error = errno;
  } else if (error == 0) {
    error = name_without_replacing(place, temp);
  }
  CleanupHeld held;
  // What is left under the temporary name: a failure's file, or a linked one's first name.
  if (!renamed) unlinkat(place.folder, temp, 0);
  unregister_output();
  return error;
}

bool name_taken(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

Kind kind_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Kind::none;
  return S_ISREG(st.st_mode) ? Kind::regular : S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
}

int folder_takes_files(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // access() answers for the real user, who is the one running a companion.
  return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int write_all_to_standard_output(const ChunkSource& chunks) { return write_chunks(STDOUT_FILENO, chunks); }

std::string program_file() {
  // Linux names it in /proc; a link's target is not terminated, and a longer one is cut.
  char target[4096];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  return std::string(target, static_cast<std::size_t>(n));
}

std::string words_for(int error) { return std::strerror(error); }

}  // namespace system
}  // namespace brimlet::companion
