// What the Wine run of the end-to-end tests needs done the Windows way, in the current directory:
//
//   list                    the names ending in ".wav" (any case), one a line in UTF-8, in the
//                           order Windows' directory search gives them
//   attrib NAME [+h|+s|+r]  sets those attributes, then prints them in hex
//   hold NAME               opens NAME for writing without sharing, says "held", waits to be killed
//   codepages               prints the ANSI and the console's output code page
//   match PATTERN           every name the search for PATTERN gives, one a line
//   short NAME              the 8.3 short name the file system gave NAME (empty where it has none)
//   interrupt LINES PROGRAM starts PROGRAM (a Windows path) in the current directory, passes its
//                           standard output on, presses Ctrl-C in it once LINES lines have come
//                           (as the console does, by a thread at kernelbase's CtrlRoutine), and
//                           when it has ended prints "exit " and its exit code in hex, as a
//                           Windows parent reads it (GetExitCodeProcess)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wide_name.h"

namespace {

std::u16string wide(const char* utf8) {
  char16_t out[1024];
  const std::size_t n = brimlet::utf16_from_utf8(utf8, out, 1024);
  return std::u16string(out, n);
}

LPCWSTR w(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

bool ends_in_wav(const std::u16string& name) {
  if (name.size() < 4) return false;
  std::u16string tail = name.substr(name.size() - 4);
  for (auto& c : tail)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return tail == u".wav";
}

int list(const char* pattern, bool only_inputs) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(w(wide(pattern)), &data);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  do {
    std::u16string name;
    for (const WCHAR* c = data.cFileName; *c; ++c) name += static_cast<char16_t>(*c);
    char utf8[1024];
    if ((!only_inputs || ends_in_wav(name)) && brimlet::utf8_from_utf16(name, utf8, sizeof utf8) != 0)
      std::printf("%s\n", utf8);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  return 0;
}

int attrib(int argc, char** argv) {
  const std::u16string name = wide(argv[2]);
  DWORD attributes = GetFileAttributesW(w(name));
  if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
  for (int k = 3; k < argc; ++k) {
    if (std::strcmp(argv[k], "+h") == 0) attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (std::strcmp(argv[k], "+s") == 0) attributes |= FILE_ATTRIBUTE_SYSTEM;
    if (std::strcmp(argv[k], "+r") == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  }
  attributes &= ~DWORD{FILE_ATTRIBUTE_NORMAL};
  // Read-only last, in a call of its own: Wine keeps hidden and system beside the file, where a
  // user who is not root can no longer write once the file's mode is read-only. Windows itself
  // ends with the same attributes either way.
  const DWORD first = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (argc > 3 && first != attributes && !SetFileAttributesW(w(name), first)) return 1;
  if (argc > 3 && !SetFileAttributesW(w(name), attributes)) return 1;
  std::printf("%lx\n", static_cast<unsigned long>(GetFileAttributesW(w(name))));
  return 0;
}

int hold(const char* name) {
  HANDLE h = CreateFileW(w(wide(name)), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  Sleep(120000);  // long enough for any test; the test kills it sooner
  return 0;
}

int short_name(const char* name) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(w(wide(name)), &data);
  if (h == INVALID_HANDLE_VALUE) return 1;
  FindClose(h);
  std::u16string alternate;
  for (const WCHAR* c = data.cAlternateFileName; *c; ++c) alternate += static_cast<char16_t>(*c);
  char utf8[64] = "";
  if (!alternate.empty()) brimlet::utf8_from_utf16(alternate, utf8, sizeof utf8);
  std::printf("%s\n", utf8);
  return 0;
}

// What the console does to every process attached to it when Ctrl-C is pressed: it starts a
// thread in it at CtrlRoutine, which calls the process's handlers.
bool press_ctrl_c(HANDLE process) {
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  if (routine == nullptr) routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  if (routine == nullptr) return false;
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(routine)),
                                     reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_C_EVENT)), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

int interrupt(int lines, const char* program) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return 1;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = write_end;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::u16string command = u"\"" + wide(program) + u"\"";
  PROCESS_INFORMATION child;
  if (!CreateProcessW(nullptr, const_cast<LPWSTR>(w(command)), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child))
    return 1;
  CloseHandle(write_end);
  int seen = 0;
  bool pressed = false;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    std::fwrite(buffer, 1, n, stdout);
    std::fflush(stdout);
    for (DWORD k = 0; k < n; ++k) seen += buffer[k] == '\n';
    if (!pressed && seen >= lines) {
      if (!press_ctrl_c(child.hProcess)) return 1;
      pressed = true;
    }
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.hProcess, &code)) return 1;
  std::printf("exit %08lx\n", static_cast<unsigned long>(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Lines end in LF alone, as the tests read them.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return list("*", true);
  if (argc == 3 && std::strcmp(argv[1], "match") == 0) return list(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "short") == 0) return short_name(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "interrupt") == 0) return interrupt(std::atoi(argv[2]), argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "attrib") == 0) return attrib(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "codepages") == 0) {
    std::printf("%u %u\n", GetACP(), GetConsoleOutputCP());
    return 0;
  }
  std::fprintf(stderr, "usage: brimlet_windows_helper list | match PATTERN | attrib NAME [+h|+s|+r] | hold NAME | "
                       "codepages | short NAME | interrupt LINES PROGRAM\n");
  return 2;
}
