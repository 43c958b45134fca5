// The file and directory layer: every open, read, write, close and search of the run, and the
// removal of an output that did not finish.
//
// Every operation answers with an IoCode (0 on success) and changes nothing else when it fails,
// so the driver can test each step the moment it returns. How each platform keeps these promises
// is told in its own NOTES.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "io_code.h"
#include "name_capacity.h"

namespace brimlet {

// A file bound to a name. What belongs to the platform (a descriptor or a handle) is held as a
// number so that both platforms share the record.
struct FileRecord {
  char name[NAME_CAPACITY] = {};
  std::intptr_t handle = -1;
  std::uint64_t size = 0;  // of an input when it was opened; a hint, the read decides
  bool replaces = false;   // of an output: an earlier file of its name was there when it started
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

// Opens an existing regular file for reading, as a plain open would: what it would wait for is
// waited for, what it would refuse is refused. Anything else named like an input (a directory, a
// FIFO, a socket, a device) is refused as access denied without being opened, so that it cannot
// block the run.
IoCode open_existing(FileRecord& file);

// Starts the output. What a plain create-or-truncate of the name would refuse (a directory, a
// file the user may not write) is refused before anything is written, and so is an earlier output
// that may have been planted for the run to write into, or that is another name of the input. The
// output takes its name only in close_output, once it is complete, so a failed run leaves no
// partial output under it, and an ending signal leaves none either (the process layer's
// clean-up). Where the earlier output can only be rewritten where it is, as a plain create would,
// that cannot be atomic: a failed run leaves it empty. A replaced output keeps the earlier one's
// permissions, and its owner and group as far as the user may set them, where the platform's
// files have them, all before the first byte is written; it never comes out open to more users.
IoCode create_output(FileRecord& file);

// Reads up to `into.size()` bytes, continuing short reads until the count or the end of the
// file; `got` says how many came (0 at end of file).
IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got);

// Writes all of `bytes`, continuing short writes.
IoCode write_bytes(FileRecord& file, std::span<const std::uint8_t> bytes);

IoCode close_input(FileRecord& file);

// Completes the output: on success it is whole under its name, any earlier file of that name
// replaced in one step (or rewritten, where it was written in place).
IoCode close_output(FileRecord& file);

// After a failure: closes the unfinished output and leaves nothing of it, or leaves it empty
// where it was being rewritten in place.
void discard_output(FileRecord& file);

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
