// companion_io on Windows: the whole-or-nothing write through a temporary created and renamed as
// an entry of the output's folder, through the folder's handle (nt.h), and registered with the
// process layer, whose console handler removes it through its handle.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "input.h"
#include "nt.h"
#include "process.h"
#include "system_file.h"
#include "wide_name.h"

namespace brimlet::companion {
namespace {

// Windows' codes brought to errno's, whose words the companions give on every system.
int errno_from_windows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

int last_errno() { return errno_from_windows(GetLastError()); }

int errno_from_status(NTSTATUS status) {
  if (status == nt::OBJECT_NAME_COLLISION) return EEXIST;
  return errno_from_windows(RtlNtStatusToDosError(status));
}

// A UTF-8 name as the system takes it; empty where it cannot be one.
std::wstring wide(const std::string& narrow) {
  std::u16string units(narrow.size() + 1, u'\0');
  units.resize(utf16_from_utf8(narrow, units.data(), units.size()));
  return std::wstring(units.begin(), units.end());
}

// The folder of `path`, open for entries to be made and renamed in it, and the file's name there.
struct Place {
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  ~Place() {
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  }
};

int open_place(const std::string& path, Place& place) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "\\" : path.substr(0, slash);
  place.name = wide(slash == std::string::npos ? path : path.substr(slash + 1));
  const std::wstring wide_folder = wide(folder);
  if (place.name.empty() || wide_folder.empty()) return EINVAL;
  place.folder = CreateFileW(wide_folder.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return place.folder != INVALID_HANDLE_VALUE ? 0 : last_errno();
}

bool set_delete_disposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{static_cast<BOOLEAN>(remove)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Gives the open file `name` in the folder; over an earlier entry only with `replace`.
int rename_onto(HANDLE file, const Place& place, bool replace) {
  std::string buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + (place.name.size() + 1) * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = place.folder;
  info->FileNameLength = static_cast<ULONG>(place.name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, place.name.data(), info->FileNameLength);
  IO_STATUS_BLOCK io;
  const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  return nt::failed(status) ? errno_from_status(status) : 0;
}

int write_handle(HANDLE file, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data() + done, ask, &n, nullptr)) return last_errno();
    if (n == 0) return ENOSPC;
    done += n;
  }
  return 0;
}

int write_chunks(HANDLE file, const ChunkSource& chunks) {
  for (std::span<const std::uint8_t> chunk = chunks(); !chunk.empty(); chunk = chunks())
    if (const int error = write_handle(file, chunk); error != 0) return error;
  return 0;
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return std::nullopt;
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

Done read_input_chunks(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& take) {
  const bool standard_input = path == "-";
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (!standard_input) {
    const std::wstring name = wide(path);
    if (name.empty()) return Failure{std::strerror(EINVAL)};
    h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failure{std::strerror(last_errno())};
  }
  std::vector<std::uint8_t> chunk(1 << 16);
  int error = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
      // A pipe whose writer has gone has ended.
      if (GetLastError() != ERROR_BROKEN_PIPE) error = last_errno();
      break;
    }
    if (n == 0 || !take(std::span(chunk).first(n))) break;
  }
  if (!standard_input) CloseHandle(h);
  if (error != 0) return Failure{std::strerror(error)};
  return {};
}

namespace system {

int write_whole(const std::string& file, const ChunkSource& chunks, Existing existing) {
  Place place;
  if (const int error = open_place(file, place); error != 0) return error;
  static unsigned serial = 0;
  HANDLE h = nullptr;
  for (int attempt = 0; attempt < 100 && h == nullptr; ++attempt) {
    // Short and ASCII whatever the output's name, and never ending in ".wav".
    TemporaryName temp;
    std::snprintf(temp, sizeof temp, ".brimlet-%lu-%u.part", static_cast<unsigned long>(GetCurrentProcessId()),
                  serial++);
    wchar_t units[TEMPORARY_NAME_CAPACITY];
    std::copy(temp, temp + TEMPORARY_NAME_CAPACITY, units);
    CleanupHeld held;
    // DELETE access for the disposition and the rename, and sharing delete so that nothing of the
    // run stands in the way of either.
    const NTSTATUS status = nt::open_in(place.folder, units, std::wcslen(units), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    if (status == nt::OBJECT_NAME_COLLISION || status == nt::DELETE_PENDING) {
      h = nullptr;
      continue;
    }
    if (nt::failed(status)) return errno_from_status(status);
    // From here on the system removes the file however the process ends while it is open.
    if (!set_delete_disposition(h, true)) {
      const int error = last_errno();
      CloseHandle(h);
      nt::remove_entry(place.folder, units, std::wcslen(units));
      return error;
    }
    register_named_output(reinterpret_cast<std::intptr_t>(h), reinterpret_cast<std::intptr_t>(place.folder), temp);
  }
  if (h == nullptr) return EEXIST;
  int error = write_chunks(h, chunks);
  CleanupHeld held;
  if (error == 0 && !set_delete_disposition(h, false)) error = last_errno();
  if (error == 0) {
    error = rename_onto(h, place, existing == Existing::replace);
    // Not renamed: removed as it is closed.
    if (error != 0) set_delete_disposition(h, true);
  }
  CloseHandle(h);
  unregister_output();
  return error;
}

bool name_taken(const std::string& path) {
  const std::wstring name = wide(path);
  return !name.empty() && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Kind kind_of(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty()) return Kind::none;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::none;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
  // A device name (NUL, CON) has attributes but is no file on a disk.
  HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Kind::regular;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? Kind::regular : Kind::other;
}

// Windows tells only by trying; the write says why where it fails.
int folder_takes_files(const std::string&) { return 0; }

int write_all_to_standard_output(const ChunkSource& chunks) {
  return write_chunks(GetStdHandle(STD_OUTPUT_HANDLE), chunks);
}

std::string program_file() {
  wchar_t units[32768];
  const DWORD n = GetModuleFileNameW(nullptr, units, sizeof units / sizeof units[0]);
  if (n == 0 || n >= sizeof units / sizeof units[0]) return {};
  const std::u16string_view wide_name(reinterpret_cast<const char16_t*>(units), n);
  std::string narrow(4 * wide_name.size() + 1, '\0');
  narrow.resize(utf8_from_utf16(wide_name, narrow.data(), narrow.size()));
  return narrow;
}

std::string words_for(int error) { return std::strerror(error); }

}  // namespace system
}  // namespace brimlet::companion
