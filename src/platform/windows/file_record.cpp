// Files and directories on Windows. The driver holds each name as UTF-8 of the UTF-16 name the
// search gave. The folder being converted is opened once, and every file of the run is opened,
// created and renamed as an entry of it, through its handle (nt.h): a name is never a path, and
// never a device.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "file_record.h"
#include "input_name.h"
#include "nt.h"
#include "process.h"
#include "wide_name.h"

namespace brimlet {
namespace {

// The current directory when the run first used it, open from then on. The search reads it, and
// each name of the run is one of its entries.
HANDLE FOLDER = nullptr;

// Sharing everything: the run keeps nobody from using the folder, renaming it included; its
// handle goes on naming the same folder.
constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The UTF-16 form of a name held by the driver; never longer in units than in bytes.
struct WideName {
  wchar_t units[NAME_CAPACITY];
  std::size_t length = 0;
};

HANDLE handle_of(const FileRecord& file) { return reinterpret_cast<HANDLE>(file.handle); }

IoCode last_error() { return io_code_from_windows_error(GetLastError()); }

IoCode from_status(NTSTATUS status) { return io_code_from_windows_error(RtlNtStatusToDosError(status)); }

// The entry a name stands for. A search under Wine gives Linux names as they are, so one may hold
// a backslash, a slash or a colon, and would then be a path (out of the folder, onto another
// drive) or an alternate data stream: it is no entry of the folder, and is refused.
IoCode entry_name(const char* name, WideName& wide) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  wide.length = utf16_from_utf8(name, reinterpret_cast<char16_t*>(wide.units), NAME_CAPACITY);
  if (wide.length == 0) return IO_INVALID_FILENAME;
  for (std::size_t k = 0; k < wide.length; ++k)
    if (wide.units[k] == L'\\' || wide.units[k] == L'/' || wide.units[k] == L':') return IO_INVALID_FILENAME;
  return IO_OK;
}

// Opens the folder, once: whatever the current directory is later, the run stays in this one.
IoCode open_folder() {
  if (FOLDER != nullptr) return IO_OK;
  HANDLE folder = CreateFileW(L".", FILE_LIST_DIRECTORY | SYNCHRONIZE, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return last_error();
  FOLDER = folder;
  return IO_OK;
}

NTSTATUS open_entry(const WideName& name, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                    HANDLE& opened) {
  return nt::open_in(FOLDER, name.units, name.length, access, share, disposition, options, opened);
}

// The file's number on its volume: the file system's own, which a directory entry gives too.
bool file_number(HANDLE file, std::uint64_t& number) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  number = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

// The input open now, by its file number: an output written in place must not be that file.
std::uint64_t INPUT_NUMBER = 0;

bool set_delete_disposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// The folder's entry that a name reaches, as the folder lists it.
struct Entry {
  bool found = false;
  bool same_name = false;  // its long name is the name, without regard to case
  ULONG attributes = 0;
  std::uint64_t number = 0;  // 0 where the file system gives none
};

alignas(8) std::uint8_t LOOKUP[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + NAME_CAPACITY * sizeof(wchar_t)];

// A name opens an entry by its long name or, where 8.3 names are on, by its short name:
// "MY_I~R1P.BIT" opens "my important data.bitmap". A directory query for the one name matches the
// same way and gives the entry's long name, which tells the two apart. A query's pattern holds only
// for the first query through a handle, so each look-up reads through a handle of its own.
IoCode look_up(const WideName& name, Entry& entry) {
  entry = Entry{};
  HANDLE listing = nullptr;
  NTSTATUS status = nt::open_in(FOLDER, L"", 0, FILE_LIST_DIRECTORY, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE,
                                listing);
  if (nt::failed(status)) return from_status(status);
  UNICODE_STRING pattern = nt::counted(name.units, name.length);
  IO_STATUS_BLOCK io{};
  status = NtQueryDirectoryFile(listing, nullptr, nullptr, nullptr, &io, LOOKUP, sizeof LOOKUP,
                                FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
  CloseHandle(listing);
  if (status == nt::NO_SUCH_FILE || status == nt::NO_MORE_FILES) return IO_OK;
  if (nt::failed(status)) return from_status(status);
  const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(LOOKUP);
  entry.found = true;
  // Ordinal and without regard to case, as the file systems compare names.
  entry.same_name = CompareStringOrdinal(info.FileName, static_cast<int>(info.FileNameLength / sizeof(wchar_t)),
                                         name.units, static_cast<int>(name.length), TRUE) == CSTR_EQUAL;
  entry.attributes = info.FileAttributes;
  entry.number = static_cast<std::uint64_t>(info.FileId.QuadPart);
  return IO_OK;
}

// An earlier file may be replaced only where its own long name is the output's: one reached by
// its short name alone is another file. A directory or a read-only file a plain create would
// refuse.
IoCode may_replace(const Entry& entry) {
  if (!entry.same_name) return IO_ACCESS_DENIED;
  if (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return IO_ACCESS_DENIED;
  return IO_OK;
}

// Room for a rename's information and the longest name.
union RenameBuffer {
  FILE_RENAME_INFORMATION info;
  std::uint8_t bytes[sizeof(FILE_RENAME_INFORMATION) + NAME_CAPACITY * sizeof(wchar_t)];
};

// Gives the open file `name` in the folder; over an earlier entry only with `replace`.
NTSTATUS rename_onto(HANDLE file, const WideName& name, bool replace) {
  RenameBuffer rename{};
  rename.info.ReplaceIfExists = replace;
  rename.info.RootDirectory = FOLDER;
  rename.info.FileNameLength = static_cast<ULONG>(name.length * sizeof(wchar_t));
  std::memcpy(rename.bytes + offsetof(FILE_RENAME_INFORMATION, FileName), name.units, rename.info.FileNameLength);
  IO_STATUS_BLOCK io;
  const ULONG size = static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName) + rename.info.FileNameLength);
  return NtSetInformationFile(file, &io, &rename.info, size, FileRenameInformation);
}

// The earlier output, rewritten where it is, when its folder takes no new file. It cannot be
// atomic: a failure from here on leaves it empty. `earlier` is open for writing; it must be the
// entry looked up, and not the input being read (a hard link to it), or nothing is changed.
IoCode rewrite_in_place(FileRecord& file, HANDLE earlier, const Entry& entry) {
  std::uint64_t number = 0;
  if (!file_number(earlier, number)) return last_error();
  if (entry.number == 0 || number != entry.number || number == INPUT_NUMBER) return IO_ACCESS_DENIED;
  CleanupHeld held;
  FILE_END_OF_FILE_INFO empty{};
  if (!SetFileInformationByHandle(earlier, FileEndOfFileInfo, &empty, sizeof empty)) return last_error();
  register_output(OutputKind::in_place, reinterpret_cast<std::intptr_t>(earlier));
  file.handle = reinterpret_cast<std::intptr_t>(earlier);
  return IO_OK;
}

// A replaced output keeps the earlier one's hidden and system attributes; it is marked for the
// next backup, as every rewritten file is.
bool carry_attributes(HANDLE file, ULONG earlier) {
  FILE_BASIC_INFO basic{};  // times of zero are left as they are
  basic.FileAttributes = (earlier & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | FILE_ATTRIBUTE_ARCHIVE;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A temporary name, which is ASCII, as the system takes it.
struct WideTemporaryName {
  explicit WideTemporaryName(const TemporaryName& name) {
    std::copy(name, name + TEMPORARY_NAME_CAPACITY, units);
    length = std::wcslen(units);
  }
  wchar_t units[TEMPORARY_NAME_CAPACITY];
  std::size_t length;
};

// Creates the temporary file the output is written to, registered with the process layer;
// `earlier` is the output it replaces, or null. `refused` is the status of a create that failed.
IoCode create_temporary(FileRecord& file, const Entry* earlier, NTSTATUS& refused) {
  static unsigned serial = 0;
  refused = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    TemporaryName temp;
    std::snprintf(temp, sizeof temp, ".brimlet-%lu-%u.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  serial++);
    const WideTemporaryName wide(temp);
    CleanupHeld held;
    // FILE_CREATE: never reuse something already there. DELETE access for the disposition and the
    // rename, and sharing delete so that nothing of the run stands in the way of either.
    HANDLE h = nullptr;
    const NTSTATUS status = nt::open_in(FOLDER, wide.units, wide.length, GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    if (status == nt::OBJECT_NAME_COLLISION || status == nt::DELETE_PENDING) continue;
    if (nt::failed(status)) {
      refused = status;
      return from_status(status);
    }
    // From here on the system removes the file however the process ends while it is open.
    if (!set_delete_disposition(h, true)) {
      const IoCode code = last_error();
      CloseHandle(h);
      nt::remove_entry(FOLDER, wide.units, wide.length);
      return code;
    }
    // Before a byte is written, so that the output has them whenever it appears.
    if (earlier != nullptr && !carry_attributes(h, earlier->attributes)) {
      const IoCode code = last_error();
      CloseHandle(h);
      return code;
    }
    register_named_output(reinterpret_cast<std::intptr_t>(h), reinterpret_cast<std::intptr_t>(FOLDER), temp);
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return IO_OK;
  }
  return io_code_from_windows_error(ERROR_FILE_EXISTS);
}

// The search reads the folder's entries into this buffer, a batch at a time, and takes them in
// the order they come; it allocates nothing.
alignas(8) std::uint8_t LISTING[64 * 1024];
std::size_t LISTING_AT = 0;    // the next entry's offset in the batch
bool LISTING_EMPTY = true;     // no entry is left in the batch

// Reads the next batch; `found` false at the end of the folder. Anything else is a failure.
IoCode read_batch(bool restart, bool& found) {
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryDirectoryFile(FOLDER, nullptr, nullptr, nullptr, &io, LISTING, sizeof LISTING,
                                               FileDirectoryInformation, FALSE, nullptr, restart);
  LISTING_AT = 0;
  LISTING_EMPTY = status == nt::NO_MORE_FILES || status == nt::NO_SUCH_FILE || io.Information == 0;
  found = !LISTING_EMPTY;
  if (status == nt::NO_MORE_FILES || status == nt::NO_SUCH_FILE) return IO_OK;
  return nt::failed(status) ? from_status(status) : IO_OK;
}

// Takes the next entry that is an input. Only the long name counts: a pattern would be matched
// against the 8.3 short names too, and take "song.wave" (SONG~1.WAV).
IoCode take_input(DirectorySearch& search, bool& found) {
  found = false;
  for (;;) {
    if (LISTING_EMPTY) {
      bool more = false;
      if (IoCode code = read_batch(false, more)) return code;
      if (!more) return IO_OK;
    }
    const auto& entry = *reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(LISTING + LISTING_AT);
    if (entry.NextEntryOffset == 0)
      LISTING_EMPTY = true;
    else
      LISTING_AT += entry.NextEntryOffset;
    const std::u16string_view name(reinterpret_cast<const char16_t*>(entry.FileName),
                                   entry.FileNameLength / sizeof(wchar_t));
    if (!is_input_name(name)) continue;
    // A Windows name is at most 255 units, which always fit: one that does not convert is not
    // passed over but refused.
    if (utf8_from_utf16(name, search.Name, sizeof search.Name) == 0) return IO_INVALID_FILENAME;
    found = true;
    return IO_OK;
  }
}

}  // namespace

IoCode open_existing(FileRecord& file) {
  WideName wide;
  if (IoCode code = entry_name(file.name, wide)) return code;
  if (IoCode code = open_folder()) return code;
  // Reading only, and sharing only reads: a file another process is writing, or holds without
  // sharing, is refused (a sharing violation) rather than read half-written. A directory is
  // refused as access denied.
  HANDLE h = nullptr;
  const NTSTATUS status = open_entry(wide, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                                     FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, h);
  if (nt::failed(status)) return from_status(status);
  // Only a file on a disk: a name that reaches a device or a pipe could stall the run.
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || !file_number(h, INPUT_NUMBER)) {
    CloseHandle(h);
    return IO_ACCESS_DENIED;
  }
  file.handle = reinterpret_cast<std::intptr_t>(h);
  file.size = static_cast<std::uint64_t>(size.QuadPart);
  return IO_OK;
}

IoCode create_output(FileRecord& file) {
  WideName wide;
  if (IoCode code = entry_name(file.name, wide)) return code;
  if (IoCode code = open_folder()) return code;
  // What a plain create-or-truncate of the name would refuse (a directory, a read-only file, one
  // another process holds), this refuses too, before anything is written; and an entry the name
  // reaches only by its short name, which is another file. The attributes as the folder lists
  // them: Wine run by root would open a read-only file for writing all the same.
  Entry entry;
  if (IoCode code = look_up(wide, entry)) return code;
  HANDLE earlier = nullptr;
  if (entry.found) {
    if (IoCode code = may_replace(entry)) return code;
    // Then opening it for writing, which changes nothing, for what only an open tells: a file
    // another process holds without sharing, one the user may not write.
    const NTSTATUS status = open_entry(wide, GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, earlier);
    if (nt::failed(status)) return from_status(status);
  }
  file.replaces = entry.found;

  NTSTATUS refused = 0;
  IoCode code = create_temporary(file, entry.found ? &entry : nullptr, refused);
  // A folder that takes no new file but holds an earlier output the user may write: that one is
  // rewritten where it is, as a plain create would.
  if (earlier != nullptr && refused == nt::ACCESS_DENIED) {
    code = rewrite_in_place(file, earlier, entry);
    if (code == IO_OK) return IO_OK;
  }
  // Replacing it needs no handle on it: an open one would stand in the way of the rename.
  if (earlier != nullptr) CloseHandle(earlier);
  return code;
}

IoCode read_bytes(FileRecord& file, std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // Less than asked comes only at the end of the file; a shorter answer before it is continued.
  while (got < into.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handle_of(file), into.data() + got, want, &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return IO_OK;  // end of data
      return io_code_from_windows_error(error);
    }
    if (n == 0) break;
    got += n;
  }
  return IO_OK;
}

IoCode write_bytes(FileRecord& file, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle_of(file), bytes.data() + done, want, &n, nullptr)) return last_error();
    if (n == 0) return IO_DISK_FULL;
    done += n;
  }
  return IO_OK;
}

IoCode close_input(FileRecord& file) {
  HANDLE h = handle_of(file);
  file.handle = -1;
  INPUT_NUMBER = 0;
  return CloseHandle(h) ? IO_OK : last_error();
}

IoCode close_output(FileRecord& file) {
  WideName wide;
  if (IoCode code = entry_name(file.name, wide)) return code;
  CleanupHeld held;
  HANDLE h = handle_of(file);
  if (output_in_progress().kind == OutputKind::in_place) {
    unregister_output();
    file.handle = -1;
    return CloseHandle(h) ? IO_OK : last_error();
  }
  // The output is complete. Between clearing the disposition and the rename, a process killed
  // outright would leave it under its temporary name: the rename comes at once, the file still
  // open, and only then the close.
  if (!set_delete_disposition(h, false)) return last_error();
  // A new name first, taking nothing. Where the name is taken, by the earlier output or by one
  // made meanwhile, the entry is looked at again just before it is replaced.
  NTSTATUS status = rename_onto(h, wide, false);
  IoCode code = IO_OK;
  if (status == nt::OBJECT_NAME_COLLISION) {
    Entry entry;
    code = look_up(wide, entry);
    if (code == IO_OK && entry.found) code = may_replace(entry);
    if (code == IO_OK) status = rename_onto(h, wide, true);
  }
  if (code == IO_OK && nt::failed(status)) code = from_status(status);
  if (code != IO_OK) {
    // Should this fail too, the clean-up removes it by its name.
    set_delete_disposition(h, true);
    return code;
  }
  unregister_output();
  file.handle = -1;
  return CloseHandle(h) ? IO_OK : last_error();
}

void discard_output(FileRecord& file) {
  CleanupHeld held;
  // Marks a temporary file for deletion, or empties an output written in place.
  clean_up_output_in_progress();
  if (file.handle != -1) CloseHandle(handle_of(file));
  file.handle = -1;
  unregister_output();
}

IoCode find_first(DirectorySearch& search, bool& found) {
  found = false;
  if (IoCode code = open_folder()) return code;
  search.handle = FOLDER;
  bool any = false;
  if (IoCode code = read_batch(true, any)) return code;
  if (!any) return IO_OK;
  return take_input(search, found);
}

IoCode find_next(DirectorySearch& search, bool& found) { return take_input(search, found); }

void find_close(DirectorySearch& search) {
  if (search.handle != nullptr) CloseHandle(static_cast<HANDLE>(search.handle));
  search.handle = nullptr;
  FOLDER = nullptr;
}

}  // namespace brimlet
