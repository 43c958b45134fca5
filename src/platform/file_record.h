// The file and directory layer: every open, read, write, close and search of the run, and the
// removal of an output that did not finish.
//
// Every operation answers with an IoCode (0 on success) and changes nothing else when it fails,
// so the driver can test each step the moment it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "io_failure.h"

namespace brimlet {

// Longest name a directory entry can have here, plus what ".BIT" may add, plus the terminator.
// Windows names are 255 UTF-16 units, held as UTF-8: at most three bytes a unit.
#if defined(_WIN32)
inline constexpr std::size_t NAME_CAPACITY = 3 * 255 + 1 + 8;
#else
inline constexpr std::size_t NAME_CAPACITY = 256 + 8;
#endif

// A file bound to a name. What belongs to the platform (a descriptor or a handle) is held as a
// number so that both platforms share the record.
struct FileRecord {
  char name[NAME_CAPACITY] = {};
  std::intptr_t handle = -1;
  std::uint64_t size = 0;  // of an input when it was opened; a hint, the read decides
};

// Copies `from` and a terminator into `to`; false, and nothing copied, when it does not fit.
inline bool copy_name(char (&to)[NAME_CAPACITY], std::string_view from) {
  if (from.size() >= NAME_CAPACITY) return false;
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
  return true;
}

// Binds the record to a name; a name too long to hold is an invalid filename.
inline IoCode bind_name(FileRecord& file, std::string_view name) {
  return copy_name(file.name, name) ? IO_OK : IO_INVALID_FILENAME;
}

// Opens an existing regular file for reading. Anything else named like an input (a directory,
// a FIFO, a socket, a device) is refused as access denied, without being opened, so that it
// cannot block the run. A regular file someone holds a lease or an oplock on is waited for, as
// a plain open would.
IoCode open_existing(FileRecord& file);

// Starts the output: fails as a plain create would for a name that cannot be overwritten (a
// directory, a file without write permission), then creates the temporary file it is written to,
// unnamed (POSIX) or marked for deletion by the system (Windows) where it can be, so that not
// even a killed run leaves it behind. The output takes its name only in close_output, once it is
// complete, so a failed run never leaves a partial output.
// Where files have modes and owners (POSIX), a replaced output keeps the earlier one's
// permissions, and its owner and group as far as the user may set them; and where only the
// earlier output can be written (its folder takes no new files, or is sticky and the output
// someone else's), it is truncated and written in place as a plain create would, which cannot be
// atomic: a failed run leaves it empty.
IoCode create_output(FileRecord& file);

// Reads up to `into.size()` bytes, continuing short reads until the count or the end of the
// file; `got` says how many came (0 at end of file).
IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got);

// Writes all of `bytes`, continuing short writes.
IoCode write_bytes(FileRecord& file, std::span<const std::uint8_t> bytes);

IoCode close_input(FileRecord& file);

// Closes the temporary file and gives it the output's name.
IoCode close_output(FileRecord& file);

// After a failure: removes the temporary file of an unfinished output, if there is one.
void discard_output(FileRecord& file);

// From a signal's clean-up: removes the unfinished output, if there is one (empties it, where it
// was being written in place), using only what is safe there.
void discard_pending_output_on_interrupt();

// Directory search over the current directory, in the order the directory yields its entries.
// A search that fails, at its start or part way, is a failure, never taken as the end of the
// directory. After start-up nothing in it allocates.
struct DirectorySearch {
  void* handle = nullptr;
  char Name[NAME_CAPACITY] = {};
};

// Both answer IO_OK with `found` false when there is no (further) entry.
IoCode find_first(DirectorySearch& search, bool& found);
IoCode find_next(DirectorySearch& search, bool& found);
void find_close(DirectorySearch& search);

}  // namespace brimlet
