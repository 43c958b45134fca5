// Files and directories on Windows. The driver holds each name as UTF-8 of the UTF-16 name the
// search gave; every file is opened or created by that UTF-16 name again, so a name the ANSI code
// page cannot spell still opens the file it names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "file_record.h"
#include "process.h"
#include "wide_name.h"

namespace brimlet {
namespace {

// The UTF-16 form of a name held by the driver; never longer in units than in bytes.
struct WideName {
  char16_t units[NAME_CAPACITY];
  LPCWSTR get() const { return reinterpret_cast<LPCWSTR>(units); }
};

// Every name of the run, the temporary ones included, is relative to the current directory.
// Windows has no descriptor for it; the clean-up goes by the handle first, and by the name there.
constexpr std::intptr_t OUTPUT_FOLDER = -1;

HANDLE handle_of(const FileRecord& file) { return reinterpret_cast<HANDLE>(file.handle); }

IoCode last_error() { return io_code_from_windows_error(GetLastError()); }

bool to_wide(const char* name, WideName& wide) {
  return utf16_from_utf8(name, wide.units, NAME_CAPACITY) != 0;
}

// A temporary name, which is ASCII, as the system takes it.
struct WideTemporaryName {
  explicit WideTemporaryName(const TemporaryName& name) {
    std::copy(name, name + TEMPORARY_NAME_CAPACITY, units);
  }
  wchar_t units[TEMPORARY_NAME_CAPACITY];
};

bool set_delete_disposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// The entry's long name ends in ".wav" in any case. Windows matches a pattern against the 8.3
// short names too, which would also take "song.wave" (SONG~1.WAV); only the long name counts.
bool is_input(std::u16string_view name) {
  if (name.size() < 4) return false;
  const std::u16string_view tail = name.substr(name.size() - 4);
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return tail[0] == u'.' && lower(tail[1]) == u'w' && lower(tail[2]) == u'a' && lower(tail[3]) == u'v';
}

// No entry, or no further one, is the end of the search; anything else is a failure.
IoCode end_of_search(bool& found) {
  found = false;
  const DWORD error = GetLastError();
  return error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND ? IO_OK
                                                                       : io_code_from_windows_error(error);
}

// Takes the entry in `data` if it is an input, else the next one that is.
IoCode take_input(DirectorySearch& search, WIN32_FIND_DATAW& data, bool& found) {
  for (;;) {
    char16_t name[MAX_PATH];
    std::size_t length = 0;
    while (length < MAX_PATH && data.cFileName[length] != L'\0') {
      name[length] = static_cast<char16_t>(data.cFileName[length]);
      ++length;
    }
    const std::u16string_view long_name(name, length);
    if (is_input(long_name) && utf8_from_utf16(long_name, search.Name, sizeof search.Name) != 0) {
      found = true;
      return IO_OK;
    }
    if (!FindNextFileW(static_cast<HANDLE>(search.handle), &data)) return end_of_search(found);
  }
}

}  // namespace

IoCode open_existing(FileRecord& file) {
  WideName wide;
  if (!to_wide(file.name, wide)) return IO_INVALID_FILENAME;
  // Reading only, and sharing only reads: a file another process is writing, or holds without
  // sharing, is refused (a sharing violation) rather than read half-written. A directory cannot
  // be opened this way and is refused as access denied.
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  // Only a file on a disk: a name that reaches a device or a pipe could stall the run.
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return IO_ACCESS_DENIED;
  }
  file.handle = reinterpret_cast<std::intptr_t>(h);
  file.size = static_cast<std::uint64_t>(size.QuadPart);
  return IO_OK;
}

IoCode create_output(FileRecord& file) {
  WideName wide;
  if (!to_wide(file.name, wide)) return IO_INVALID_FILENAME;
  // What a plain create-or-truncate of the name would refuse (a directory, a read-only file, one
  // another process holds), this refuses too, before anything is written. The attributes first:
  // Wine run by root would open a read-only file for writing all the same.
  const DWORD attributes = GetFileAttributesW(wide.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    return IO_ACCESS_DENIED;
  }
  // Then opening it for writing, which changes nothing, for what only an open tells: a file
  // another process holds without sharing, one the user may not write.
  HANDLE existing = CreateFileW(wide.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    CloseHandle(existing);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return last_error();
  }

  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    TemporaryName temp;
    std::snprintf(temp, sizeof temp, ".brimlet-%lu-%u.tmp",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial++);
    const WideTemporaryName wide_temp(temp);
    CleanupHeld held;
    // CREATE_NEW: never reuse something already there. DELETE access for the disposition, and
    // sharing delete so that the file can be moved onto its name while this handle is open.
    HANDLE h = CreateFileW(wide_temp.units, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return last_error();
    }
    if (!set_delete_disposition(h, true)) {
      const IoCode code = last_error();
      CloseHandle(h);
      DeleteFileW(wide_temp.units);
      return code;
    }
    register_named_output(reinterpret_cast<std::intptr_t>(h), OUTPUT_FOLDER, temp);
    file.handle = reinterpret_cast<std::intptr_t>(h);
    return IO_OK;
  }
  return io_code_from_windows_error(ERROR_FILE_EXISTS);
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
  return CloseHandle(h) ? IO_OK : last_error();
}

IoCode close_output(FileRecord& file) {
  WideName wide;
  if (!to_wide(file.name, wide)) return IO_INVALID_FILENAME;
  CleanupHeld held;
  HANDLE h = handle_of(file);
  // The output is complete. Between clearing the disposition and the move, a process killed
  // outright would leave it under its temporary name: the move comes at once, the file still
  // open, and only then the close.
  if (!set_delete_disposition(h, false)) return last_error();
  const WideTemporaryName temp(output_in_progress().name);
  if (!MoveFileExW(temp.units, wide.get(), MOVEFILE_REPLACE_EXISTING)) {
    const IoCode code = last_error();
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
  clean_up_output_in_progress();
  // Closing the handle removes the file, which the clean-up has marked for deletion.
  if (file.handle != -1) CloseHandle(handle_of(file));
  file.handle = -1;
  unregister_output();
}

IoCode find_first(DirectorySearch& search, bool& found) {
  found = false;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW(L"*.wav", FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return end_of_search(found);
  search.handle = h;
  return take_input(search, data, found);
}

IoCode find_next(DirectorySearch& search, bool& found) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(static_cast<HANDLE>(search.handle), &data)) return end_of_search(found);
  return take_input(search, data, found);
}

void find_close(DirectorySearch& search) {
  if (search.handle != nullptr) FindClose(static_cast<HANDLE>(search.handle));
  search.handle = nullptr;
}

}  // namespace brimlet
