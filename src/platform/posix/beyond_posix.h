// What the POSIX layers in this folder need that POSIX does not give. Each system provides it in
// its own folder (linux/ for Linux), together with the directory search, the load address and the
// huge-page advice, which are wholly its own.
#pragma once

#include <cstdint>

#include "io_code.h"

namespace brimlet::beyond_posix {

// Opens a file with no name in the current directory for reading and writing, made as a plain
// create makes a file (0666 less the umask, or as the folder's default ACL says); -1 with errno
// EOPNOTSUPP where the system or the file system has no such files.
int open_unnamed_file();

// Gives the file with no name behind `fd` the name `name` in the current directory; -1 with errno
// EEXIST where the name is taken.
int link_unnamed_file(int fd, const char* name);

// Opens the regular file `name` with `flags` (O_RDONLY for an input, O_WRONLY | O_NOFOLLOW for an
// output rewritten in place) when a non-blocking open of it has answered EWOULDBLOCK: someone
// holds a lease on it. Waits as a plain open would, but never for anything that is not a regular
// file. `transfer` says which way the file's data goes, for the code of a failure.
IoCode open_held_file(const char* name, int flags, Transfer transfer, int& fd);

// Whether the current directory keeps every name it holds: append-only or immutable (chattr +a,
// +i), so that no name in it can be removed or replaced. False where the system cannot tell.
bool folder_keeps_its_names();

// Gives the file behind `fd` the access ACL of the file `name` in the current directory, where it
// has one, and removes the one `fd` took from its folder's default ACL where `name` has none;
// IO_OK, and nothing done, where the system has no ACLs. With an ACL a file's group permission
// bits are the ACL's mask, so a copy of the bits alone would give the file's group what the mask
// allows. Where `group_kept` is false the file's group is not the one `name` has, and its entry
// in the copy gets what others get; the named entries and the mask are kept. IO_ACCESS_DENIED
// where the file system refuses the ACL.
IoCode copy_access_acl(const char* name, int fd, bool group_kept);

// 64 bits nobody can guess; where the system cannot give them yet, bits unique to this call.
std::uint64_t unpredictable_bits();

}  // namespace brimlet::beyond_posix
