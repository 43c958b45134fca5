// What the Windows layer takes from ntdll.dll, which is part of every Windows: opening, creating and
// renaming files by a name relative to a folder's handle, and reading that folder's entries.
//
// kernel32 takes paths only. It parses each one before the file system sees it: a name such as
// "con.wav" or "nul.x.wav" becomes a device, "..\x" and "Z:\x" leave the folder, and the path is
// rebuilt from the current directory's each time. A name handed to NtCreateFile with a root
// directory is none of that: it is looked up as one entry of that directory and nothing else.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>

// mingw-w64 declares the other calls used here; this one is declared as Microsoft documents it
// (ZwQueryDirectoryFile, whose user-mode form it is).
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine,
                                               PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass,
                                               BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                               BOOLEAN RestartScan);

namespace brimlet::nt {

// The status values this layer tells apart, as Microsoft's documentation numbers them.
inline constexpr NTSTATUS NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);
inline constexpr NTSTATUS NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F);
inline constexpr NTSTATUS ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);

inline bool failed(NTSTATUS status) { return status < 0; }

// A counted UTF-16 name, as the system takes it; `units` without a terminator.
inline UNICODE_STRING counted(const wchar_t* name, std::size_t units) {
  UNICODE_STRING string;
  string.Buffer = const_cast<wchar_t*>(name);
  string.Length = static_cast<USHORT>(units * sizeof(wchar_t));
  string.MaximumLength = string.Length;
  return string;
}

// Opens or creates the entry `name` of `folder` (an empty name opens the folder itself again, as
// ReOpenFile does). Input and output are synchronous, as for a handle CreateFileW gives; names are
// compared without regard to case, as Win32 compares them.
inline NTSTATUS open_in(HANDLE folder, const wchar_t* name, std::size_t units, ACCESS_MASK access,
                        ULONG share, ULONG disposition, ULONG options, HANDLE& opened,
                        ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
  UNICODE_STRING string = counted(name, units);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &string, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!failed(status)) opened = handle;
  return status;
}

// Removes the entry `name` of `folder`, a file of the run's own, by opening it to be deleted as it
// is closed. For where its handle cannot do it.
inline void remove_entry(HANDLE folder, const wchar_t* name, std::size_t units) {
  HANDLE file = nullptr;
  if (!failed(open_in(folder, name, units, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, file)))
    CloseHandle(file);
}

}  // namespace brimlet::nt
