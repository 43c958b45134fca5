// A file system in user space (libfuse 3) that holds names up to the 1,024 bytes FUSE allows, as
// a FUSE mount of a remote or foreign file system may: one folder, its files in memory. Enough of
// a file system for brimlet to run in: files made, written, read, renamed, removed, their mode
// and owner set.
//
//   long_names_fs MOUNTPOINT    mounts it, writes "mounted" on a line, serves until unmounted
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

struct File {
  std::vector<char> bytes;
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

std::map<std::string, File> FILES;

// The name of a file in the one folder, from a path FUSE hands over ("/name"); "" for the folder.
std::string name_of(const char* path) { return std::string(path + 1); }

File* find(const char* path) {
  const auto at = FILES.find(name_of(path));
  return at == FILES.end() ? nullptr : &at->second;
}

int get_attributes(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (name_of(path).empty()) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  st->st_mode = S_IFREG | file->mode;
  st->st_nlink = 1;
  st->st_uid = file->uid;
  st->st_gid = file->gid;
  st->st_size = static_cast<off_t>(file->bytes.size());
  return 0;
}

int read_folder(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  for (const auto& [name, file] : FILES) fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int create(const char* path, mode_t mode, fuse_file_info* info) {
  if (find(path) != nullptr) {
    if ((info->flags & O_EXCL) != 0) return -EEXIST;
  } else {
    const fuse_context* caller = fuse_get_context();
    FILES[name_of(path)] = File{{}, mode & 07777, caller->uid, caller->gid};
  }
  if ((info->flags & O_TRUNC) != 0) find(path)->bytes.clear();
  return 0;
}

int open_file(const char* path, fuse_file_info* info) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  if ((info->flags & O_TRUNC) != 0) file->bytes.clear();
  return 0;
}

int read_file(const char* path, char* into, size_t size, off_t offset, fuse_file_info*) {
  const File* file = find(path);
  if (file == nullptr) return -ENOENT;
  const auto at = static_cast<std::size_t>(offset);
  if (at >= file->bytes.size()) return 0;
  const std::size_t n = std::min(size, file->bytes.size() - at);
  std::memcpy(into, file->bytes.data() + at, n);
  return static_cast<int>(n);
}

int write_file(const char* path, const char* from, size_t size, off_t offset, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  const auto at = static_cast<std::size_t>(offset);
  if (file->bytes.size() < at + size) file->bytes.resize(at + size);
  std::memcpy(file->bytes.data() + at, from, size);
  return static_cast<int>(size);
}

int truncate_file(const char* path, off_t size, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  file->bytes.resize(static_cast<std::size_t>(size));
  return 0;
}

int remove_file(const char* path) { return FILES.erase(name_of(path)) == 1 ? 0 : -ENOENT; }

int rename_file(const char* from, const char* to, unsigned int flags) {
  File* file = find(from);
  if (file == nullptr) return -ENOENT;
  if (flags != 0) return -EINVAL;
  File moved = *file;
  FILES.erase(name_of(from));
  FILES[name_of(to)] = moved;
  return 0;
}

int change_mode(const char* path, mode_t mode, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  file->mode = mode & 07777;
  return 0;
}

int change_owner(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  File* file = find(path);
  if (file == nullptr) return -ENOENT;
  if (uid != static_cast<uid_t>(-1)) file->uid = uid;
  if (gid != static_cast<gid_t>(-1)) file->gid = gid;
  return 0;
}

int set_times(const char* path, const timespec*, fuse_file_info*) {
  return find(path) != nullptr ? 0 : -ENOENT;
}

int file_system_facts(const char*, struct statvfs* facts) {
  std::memset(facts, 0, sizeof *facts);
  facts->f_bsize = 4096;
  facts->f_namemax = 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: long_names_fs MOUNTPOINT\n");
    return 2;
  }
  // In the order fuse_operations declares them; every other operation is left to FUSE.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  const fuse_operations operations = {
      .getattr = get_attributes, .unlink = remove_file,   .rename = rename_file, .chmod = change_mode,
      .chown = change_owner,     .truncate = truncate_file, .open = open_file,  .read = read_file,
      .write = write_file,       .statfs = file_system_facts, .readdir = read_folder, .create = create,
      .utimens = set_times,
  };
#pragma GCC diagnostic pop
  char program[] = "long_names_fs";
  char* words[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, words);
  fuse* session = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (session == nullptr || fuse_mount(session, argv[1]) != 0) {
    std::fprintf(stderr, "long_names_fs: cannot mount on %s\n", argv[1]);
    return 1;
  }
  std::printf("mounted\n");
  std::fflush(stdout);
  // One thread: the tests' files are small, and the map needs no lock.
  const int served = fuse_loop(session);
  fuse_unmount(session);
  fuse_destroy(session);
  return served == 0 ? 0 : 1;
}
