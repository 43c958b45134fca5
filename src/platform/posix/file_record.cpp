// Files on a POSIX system. What this needs beyond POSIX comes from beyond_posix.h; the directory
// search is the system's own (linux/file_record.cpp). NOTES.md beside this file tells how the
// output is written and what a run that ends early leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "beyond_posix.h"
#include "file_record.h"
#include "process.h"

namespace brimlet {
namespace {

// Every name of the run, the temporary ones included, is relative to the current directory,
// which the run never leaves: the folder the clean-up removes a temporary file from.
constexpr std::intptr_t OUTPUT_FOLDER = AT_FDCWD;

int fd_of(const FileRecord& file) { return static_cast<int>(file.handle); }

IoCode from_errno(Transfer transfer = Transfer::none) { return io_code_from_errno(errno, transfer); }

IoCode close_fd(FileRecord& file, Transfer transfer) {
  const int fd = fd_of(file);
  file.handle = -1;
  // POSIX leaves the descriptor's state after an interrupted close unspecified; Linux has released
  // it even then, and it is never retried (NOTES.md).
  return close(fd) == 0 || errno == EINTR ? IO_OK : from_errno(transfer);
}

// ".brimlet-" and 16 hexadecimal digits nobody can guess, so that no file left by a killed run,
// nor one planted by another user, can stand in the way of a later run.
void random_temp_name(TemporaryName& name) {
  std::snprintf(name, sizeof name, ".brimlet-%016llx.tmp",
                static_cast<unsigned long long>(beyond_posix::unpredictable_bits()));
}

// Whether the output's folder keeps every name it holds (append-only or immutable), as found when
// the output was started. There no rename can replace an earlier output, and no temporary name
// could be removed again, so none is made.
bool FOLDER_KEEPS_NAMES = false;

// How an earlier output is written.
enum class Route {
  replace,   // a new file takes its name
  in_place,  // rewritten where it is
  refused,   // not at all: access denied
};

// The id a file's owner is shown as where it has none in this process's user namespace (the
// kernel's overflowuid): two files shown with it may well belong to two users, so it is nobody's
// for the decisions below.
constexpr uid_t UNMAPPED = 65534;

bool owned_by(uid_t owner, uid_t user) { return owner == user && owner != UNMAPPED; }

// Whether the user may remove the earlier output `name` from a sticky folder: it owns the folder,
// or it owns the file or holds CAP_FOWNER over it in its own user namespace (root there, with the
// file's owner and group mapped), which the kernel alone can tell from ids as this process sees
// them. Setting the access time to an explicit value needs exactly that, so the file's access time
// is set to what it already is; an error other than the refusal is left to the create to report.
bool may_remove_from_sticky(const char* name, const struct stat& st, const struct stat& folder) {
  if (owned_by(folder.st_uid, geteuid())) return true;
  const timespec times[2] = {st.st_atim, {0, UTIME_OMIT}};
  return utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW) == 0 || errno != EPERM;
}

// How the earlier output `st`, named `name`, is written. A new file takes its place where the
// directory takes new files and, if it is sticky, the user may remove the output there. Otherwise
// the output is rewritten in place, as a plain truncation would, unless it sits in a sticky folder
// and is neither the user's nor the folder owner's: anyone may leave a file under a name not yet
// taken in a sticky folder (/tmp), so such a file may have been planted for the run to write into,
// and it is refused, whatever the system's own rule for sticky folders (fs.protected_regular)
// says. All of it is decided before anything is written.
Route route_for(const char* name, const struct stat& st) {
  struct stat folder;
  const bool sticky = stat(".", &folder) == 0 && (folder.st_mode & S_ISVTX) != 0;
  const bool planted = sticky && !owned_by(st.st_uid, geteuid()) && !owned_by(st.st_uid, folder.st_uid);
  // An error other than a refusal is left to the create, which reports it.
  const bool takes_files = !FOLDER_KEEPS_NAMES &&
                           (faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0 || errno != EACCES);
  if (takes_files && (!sticky || may_remove_from_sticky(name, st, folder))) return Route::replace;
  return planted ? Route::refused : Route::in_place;
}

// Makes the output in progress a file under a temporary name no file holds yet: `make` gives the
// name offered to a file and answers its descriptor, or -1 with errno EEXIST when the name is
// taken.
template <typename Make>
IoCode under_random_name(Make make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    TemporaryName temp;
    random_temp_name(temp);
    CleanupHeld held;
    const int fd = make(temp);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return from_errno(Transfer::write);
    }
    register_named_output(fd, OUTPUT_FOLDER, temp);
    return IO_OK;
  }
  return io_code_from_errno(EEXIST, Transfer::write);
}

// The file behind a descriptor is the one a name was checked as: the same device and inode.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The input open now, so that an output that is another name of it is never written.
struct stat OPEN_INPUT;
bool INPUT_OPEN = false;

// The earlier output, as lstat found it when the output was started.
struct stat CHECKED_OUTPUT;

// Opens the earlier output `name` for writing where it is. The name is looked up once more to
// open it, and what that open found may not be what was checked (`checked`): another file may
// have taken the name since. So it is opened without truncating, and answered only once it is
// known through the descriptor to be the checked file, regular, not the input being read, and,
// where `own`, the user's.
IoCode open_checked(const char* name, const struct stat& checked, bool own, int& fd) {
  // Not O_CREAT: in a sticky folder the kernel may refuse to open another user's file with it.
  // O_NONBLOCK and O_NOFOLLOW keep a FIFO or a link swapped in after the check from blocking or
  // redirecting the open.
  do fd = open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  // Under a lease (a file server's oplock), which the non-blocking open does not wait for. The
  // wait is not held against ending signals: nothing is registered yet, nor changed.
  if (fd < 0 && errno == EWOULDBLOCK) {
    if (IoCode code = beyond_posix::open_held_file(name, O_WRONLY | O_NOFOLLOW, Transfer::write, fd)) return code;
  }
  if (fd < 0) return from_errno(Transfer::write);
  struct stat st;
  IoCode code = IO_OK;
  if (fstat(fd, &st) != 0)
    code = from_errno(Transfer::write);
  else if (!S_ISREG(st.st_mode) || !same_file(st, checked) || (INPUT_OPEN && same_file(st, OPEN_INPUT)) ||
           (own && !owned_by(st.st_uid, geteuid())))
    code = IO_ACCESS_DENIED;
  if (!code) return IO_OK;
  close(fd);
  fd = -1;
  return code;
}

// The output written where it is, as a plain create would, and not atomic: emptied only once it
// is known to be the checked file.
IoCode open_in_place(FileRecord& file, const struct stat& checked) {
  int fd;
  if (IoCode code = open_checked(file.name, checked, false, fd)) return code;
  CleanupHeld held;
  if (ftruncate(fd, 0) == 0) {
    register_output(OutputKind::in_place, fd);
    file.handle = fd;
    return IO_OK;
  }
  const IoCode code = from_errno(Transfer::write);
  close(fd);
  return code;
}

// What a plain create gives a new file: 0666 less the umask.
mode_t plain_create_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

// The permission bits the output in progress was asked to be made with.
mode_t ASKED_MODE = 0;

// A file with no name in the output's folder, where the file system has them; elsewhere a file
// under an unpredictable name. Both are read again should the finished file have to be copied
// where the earlier output is (write_where_it_is).
IoCode open_temporary(FileRecord& file, bool earlier) {
  ASKED_MODE = plain_create_mode();
  int fd = beyond_posix::open_unnamed_file();
  if (fd >= 0) {
    register_output(OutputKind::unnamed, fd);
    file.handle = fd;
    return IO_OK;
  }
  if (errno != EOPNOTSUPP) return from_errno(Transfer::write);
  if (FOLDER_KEEPS_NAMES) return IO_ACCESS_DENIED;
  // In place of an earlier output, 0600: the name is there for anyone who may read the folder to
  // open it (inotify tells them of it), before the owner and mode of the earlier output are set.
  // A new output is made as a plain create makes it, 0666 less the umask or what the folder's
  // default ACL gives, and nothing is set afterwards: a file system that decides modes itself
  // (FAT) may refuse any chmod. O_EXCL: never reuse or follow something already there.
  const mode_t asked = earlier ? 0600 : 0666;
  ASKED_MODE = earlier ? 0600 : plain_create_mode();
  if (IoCode code = under_random_name([&](const char* temp) {
        return fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, asked);
      }))
    return code;
  file.handle = fd;
  return IO_OK;
}

// Whether a failed chmod was the file system's refusal (FAT, bindfs --chmod-deny), not a fault.
bool refused(int err) { return err == EPERM || err == EACCES || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

// Gives the file behind `fd` the permission bits `mode`. Where the file system refuses, the run
// goes on only if the file shows that mode already: on FAT every file shows the mode the mount
// gives, and that is the mode the earlier output had.
IoCode set_mode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return IO_OK;
  if (!refused(errno)) return from_errno(Transfer::write);
  struct stat now;
  if (fstat(fd, &now) != 0) return from_errno(Transfer::write);
  return (now.st_mode & 07777) == mode ? IO_OK : IO_ACCESS_DENIED;
}

// A replaced output keeps what a truncation would have kept: its permission bits, and its owner
// and group as far as this user may give them. Set-id bits are not carried over: a write by
// anyone but root would have cleared them. It never comes out open to more users than the earlier
// one: where the group cannot be kept, the group the file has instead gets only what others had,
// and a mode that cannot be set ends the run.
// Its access ACL goes with the mode, and so does the absence of one: an ACL the new file took
// from the folder's default ACL is removed where the earlier output had none. Where the group
// cannot be kept, the ACL's named entries and mask are still kept, its group entry giving only
// what others had. Its other extended attributes describe the old content, and stay with it.
// Usually the new file has them already: each change is an inode update the file system
// journals, so only what differs is changed. The mode is set whatever is shown, though, when the
// new file was made narrower than the output should be: a file system that maps modes (bindfs
// --perms) shows both files alike when they are not.
IoCode keep_attributes(int fd, const char* name, const struct stat& earlier) {
  struct stat now;
  if (fstat(fd, &now) != 0) return from_errno(Transfer::write);
  mode_t mode = earlier.st_mode & 0777;
  bool group_kept = true;
  const bool owner_differs = now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid;
  if (owner_differs && fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
    // The owner is not this user's to give; the group may be, where the user is in it.
    group_kept = now.st_gid == earlier.st_gid || fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) == 0;
    if (!group_kept) mode = (mode & ~mode_t{070}) | (mode & (mode & 07) << 3);
  }
  // A change of owner may have cleared bits, so then the mode is set whatever it was.
  const bool made_narrower = (mode & ~ASKED_MODE) != 0;
  if (owner_differs || made_narrower || (now.st_mode & 07777) != mode) {
    if (IoCode code = set_mode(fd, mode)) return code;
  }
  return beyond_posix::copy_access_acl(name, fd, group_kept);
}

// Whether a refused rename of the finished output may be answered by writing it where it is: the
// output is a mount point (a bind-mounted file, EBUSY), or the file system refuses renames
// (bindfs --rename-deny, EPERM). Not in a sticky folder, where EPERM may mean that the name holds
// a file someone else put there, which is never written into.
bool write_where_it_is_instead(int err) {
  if (err == EBUSY) return true;
  struct stat folder;
  return err == EPERM && stat(".", &folder) == 0 && (folder.st_mode & S_ISVTX) == 0;
}

// Room to copy the finished output through.
alignas(64) unsigned char COPY_BLOCK[1 << 16];

// The finished output, whole in the file behind `file.handle` under the temporary name
// registered, written where its name leads, as a plain create or truncation would: the earlier
// output only if, looked at through its descriptor, it is still the file checked before the
// conversion and the user's own. From the moment it is emptied it is the output in place, and a
// failure or an ending signal leaves it empty.
IoCode write_where_it_is(FileRecord& file) {
  const int from = fd_of(file);
  int fd;
  if (file.replaces) {
    if (IoCode code = open_checked(file.name, CHECKED_OUTPUT, true, fd)) return code;
  } else {
    do fd = open(file.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    while (fd < 0 && errno == EINTR);
    // A name taken meanwhile is someone else's file.
    if (fd < 0) return errno == EEXIST ? IO_ACCESS_DENIED : from_errno(Transfer::write);
  }
  TemporaryName temp;
  std::memcpy(temp, output_in_progress().name, sizeof temp);
  bool removed;
  {
    CleanupHeld held;
    if (ftruncate(fd, 0) != 0) {
      const IoCode code = from_errno(Transfer::write);
      close(fd);
      return code;
    }
    // A FUSE file system of libfuse's high-level kind hides a file that is open rather than
    // remove it, by a rename, which bindfs --rename-deny refuses: it is removed again once closed.
    removed = unlinkat(OUTPUT_FOLDER, temp, 0) == 0;
    register_output(OutputKind::in_place, fd);
    file.handle = fd;
  }
  IoCode code = IO_OK;
  for (off_t at = 0; !code;) {
    const ssize_t n = pread(from, COPY_BLOCK, sizeof COPY_BLOCK, at);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EINTR) code = from_errno(Transfer::read);
      continue;
    }
    code = write_bytes(file, std::span<const std::uint8_t>(COPY_BLOCK, static_cast<std::size_t>(n)));
    at += n;
  }
  close(from);
  if (!removed) unlinkat(OUTPUT_FOLDER, temp, 0);
  return code ? code : close_output(file);
}

// Gives the finished output, closed and held by `file.handle` under the temporary name registered,
// its name, the caller holding ending signals off. Where the rename is refused and the output may
// be written where it is instead, `copy` is set: the copy takes long, and is not held.
IoCode rename_into_place(FileRecord& file, bool& copy) {
  const OutputInProgress& output = output_in_progress();
  int renamed;
  do renamed = rename(output.name, file.name);
  while (renamed != 0 && errno == EINTR);
  copy = renamed != 0 && write_where_it_is_instead(errno);
  if (renamed != 0) return copy ? IO_OK : from_errno(Transfer::write);
  unregister_output();
  // The first close wrote the file back and told how it went; this one has nothing left to
  // report.
  close(fd_of(file));
  file.handle = -1;
  return IO_OK;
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
    if (IoCode code = beyond_posix::open_held_file(file.name, O_RDONLY, Transfer::none, fd)) return code;
  }
  if (fd < 0) return from_errno();
  // A status that cannot be read (EIO) is a read fault; a file that is not regular, access denied.
  const IoCode code = fstat(fd, &st) != 0   ? from_errno(Transfer::read)
                      : S_ISREG(st.st_mode) ? IO_OK
                                            : IO_ACCESS_DENIED;
  if (code) {
    close(fd);
    return code;
  }
  file.handle = fd;
  file.size = static_cast<std::uint64_t>(st.st_size);
  OPEN_INPUT = st;
  INPUT_OPEN = true;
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
  FOLDER_KEEPS_NAMES = beyond_posix::folder_keeps_its_names();
  const Route route = earlier ? route_for(file.name, st) : Route::replace;
  if (route == Route::refused) return IO_ACCESS_DENIED;
  if (route == Route::in_place) {
    if (IoCode code = open_in_place(file, st)) return code;
  } else {
    if (IoCode code = open_temporary(file, earlier)) return code;
    // Before a byte is written. A new output was made as a plain create makes one.
    if (earlier) {
      CHECKED_OUTPUT = st;
      if (IoCode code = keep_attributes(fd_of(file), file.name, st)) return code;
    }
  }
  file.replaces = earlier;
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

IoCode close_input(FileRecord& file) {
  INPUT_OPEN = false;
  return close_fd(file, Transfer::read);
}

IoCode close_output(FileRecord& file) {
  const OutputInProgress& output = output_in_progress();
  if (output.kind == OutputKind::in_place) {
    CleanupHeld held;
    // A close that fails (a network file system's late write error) leaves the output partly
    // written, and a failed run leaves it empty. It is emptied through a second descriptor of the
    // same file: by now its name may lead somewhere else. Without one the output stays
    // registered, and discard_output empties it through its own.
    const int spare = fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0);
    if (spare < 0) return from_errno(Transfer::write);
    unregister_output();
    const IoCode closed = close_fd(file, Transfer::write);
    if (closed) (void)!ftruncate(spare, 0);
    // The first close wrote back whatever there was to write and told how it went; this one has
    // nothing left to report.
    close(spare);
    return closed;
  }
  if (output.kind == OutputKind::unnamed) {
    const int fd = fd_of(file);
    // A new output needs no rename: the complete file takes its name in one step. Should the
    // name have appeared meanwhile, the link refuses it and the rename below replaces it.
    if (!file.replaces) {
      CleanupHeld held;
      if (beyond_posix::link_unnamed_file(fd, file.name) == 0) {
        unregister_output();
        if (IoCode code = close_fd(file, Transfer::write)) {
          unlink(file.name);  // it was this run's own, and is not known to be whole
          return code;
        }
        return IO_OK;
      }
      if (errno != EEXIST) return from_errno(Transfer::write);
      // The name was taken meanwhile, and a folder that keeps its names cannot have it replaced.
      if (FOLDER_KEEPS_NAMES) return IO_ACCESS_DENIED;
    }
    // Else the finished file replaces the output by a link under a temporary name and a rename.
    // A SIGKILL between the two would leave it under that name, so nothing is left between them:
    // the file is closed first (and so written back, which a file server may take long over, and
    // its errors told), through its own descriptor, while a second one is kept to link it by.
    // Until it is linked there is nothing of it to remove, so an ending signal need not wait.
    const int spare = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (spare < 0) return from_errno(Transfer::write);
    if (IoCode code = close_fd(file, Transfer::write)) {
      close(spare);
      return code;
    }
    bool copy = false;
    {
      CleanupHeld held;
      file.handle = spare;
      register_output(OutputKind::unnamed, spare);
      if (IoCode code = under_random_name([spare](const char* temp) {
            return beyond_posix::link_unnamed_file(spare, temp) == 0 ? spare : -1;
          }))
        return code;
      if (IoCode code = rename_into_place(file, copy)) return code;
    }
    return copy ? write_where_it_is(file) : IO_OK;
  }
  // A second descriptor is kept in case the rename is refused and the finished file has to be
  // copied.
  const int spare = fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0);
  if (spare < 0) return from_errno(Transfer::write);
  const IoCode closed = close_fd(file, Transfer::write);
  register_output_closed();
  if (closed) {
    close(spare);
    return closed;
  }
  bool copy = false;
  {
    CleanupHeld held;
    file.handle = spare;
    if (IoCode code = rename_into_place(file, copy)) return code;
  }
  return copy ? write_where_it_is(file) : IO_OK;
}

void discard_output(FileRecord& file) {
  CleanupHeld held;
  // A named temporary is closed before it is removed: a FUSE file system may hide a file that is
  // still open by renaming it, which it may refuse.
  if (output_in_progress().kind == OutputKind::named && file.handle >= 0) {
    close(fd_of(file));
    file.handle = -1;
  }
  clean_up_output_in_progress();
  if (file.handle >= 0) close(fd_of(file));
  file.handle = -1;
  unregister_output();
}

}  // namespace brimlet
