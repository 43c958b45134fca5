// The process on Windows: console control events, the two standard streams, the image base.
#include <algorithm>
#include <cwchar>

#include "name_capacity.h"
#include "nt.h"
#include "process.h"
#include "wide_name.h"

namespace brimlet {
namespace {

// A console control event is handled on a thread of its own while the run goes on, so the
// clean-up waits here for the file layer to finish what it is changing.
CRITICAL_SECTION HELD;
struct HeldReady {
  HeldReady() { InitializeCriticalSection(&HELD); }
} HELD_READY;

bool STDOUT_CONSOLE = false;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The section is never left: the run must not go on to clear a disposition the clean-up set.
  EnterCriticalSection(&HELD);
  clean_up_output_in_progress();
  // Ended here with the status Windows' own handler gives, so that whoever started the run sees
  // an interrupted batch (Wine's own handler ends the process with 0). TerminateProcess rather
  // than ExitProcess: nothing of the run, stopped wherever it was, is run again on the way out.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  for (;;) Sleep(INFINITE);
}

// A progress line as the console's output code page spells it: its name is at most a directory
// entry's, and a code page takes at most a few bytes for each UTF-16 unit.
constexpr std::size_t LINE_UNITS = NAME_CAPACITY + 64;
char16_t WIDE_LINE[LINE_UNITS];
char CONSOLE_LINE[8 * LINE_UNITS];

// The console's output code page, or the ANSI code page when there is no console. On a console
// the driver has already shown every control character as '?', in UTF-8; what the code page
// lacks becomes its default character, never a look-alike (code page 437 would give the byte of
// Ctrl-A for U+263A), so the conversion brings no control character back.
UINT output_code_page() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetACP();
}

std::string_view in_output_code_page(std::string_view line) {
  const std::size_t units = utf16_from_utf8(line, WIDE_LINE, LINE_UNITS);
  if (units == 0) return line;
  const UINT page = output_code_page();
  const auto* wide = reinterpret_cast<LPCWCH>(WIDE_LINE);
  // A character the code page lacks becomes its default character, never a look-alike.
  int bytes = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(units),
                                  CONSOLE_LINE, sizeof CONSOLE_LINE, nullptr, nullptr);
  if (bytes == 0 && GetLastError() == ERROR_INVALID_FLAGS)  // UTF-8 and a few others take none
    bytes = WideCharToMultiByte(page, 0, wide, static_cast<int>(units), CONSOLE_LINE,
                                sizeof CONSOLE_LINE, nullptr, nullptr);
  if (bytes <= 0) return line;
  return {CONSOLE_LINE, static_cast<std::size_t>(bytes)};
}

}  // namespace

CleanupHeld::CleanupHeld() { EnterCriticalSection(&HELD); }

CleanupHeld::~CleanupHeld() { LeaveCriticalSection(&HELD); }

IoCode write_stdout_line(std::string_view line) {
  const std::string_view bytes = in_output_code_page(line);
  // Bytes as they are, CR LF included: no text mode stands between the line and the handle. A
  // missing standard output fails here like a closed pipe.
  DWORD written = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                 &written, nullptr) ||
      written != bytes.size())
    return IO_DISK_FULL;
  return IO_OK;
}

void write_stderr(std::string_view text) {
  // Nothing is left to report a failing standard error to; the exit status still tells.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(err, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
      return;
    done += n;
  }
}

bool stdout_is_terminal() { return STDOUT_CONSOLE; }

void clean_up_output_in_progress() {
  const OutputInProgress& output = output_in_progress();
  const auto handle = reinterpret_cast<HANDLE>(output.handle);
  // An output rewritten in place cannot be put back: it is emptied, through its handle.
  if (output.kind == OutputKind::in_place) {
    FILE_END_OF_FILE_INFO empty{};
    if (output.handle != -1) SetFileInformationByHandle(handle, FileEndOfFileInfo, &empty, sizeof empty);
    return;
  }
  if (output.kind != OutputKind::named) return;
  // Through the handle while it is open: with its delete disposition set, the system removes the
  // file as the process ends, and no name is looked up. By its name (ASCII) in its folder only
  // where that is refused; the open handle shares deleting.
  FILE_DISPOSITION_INFO remove{TRUE};
  if (output.handle != -1 && SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove)) return;
  wchar_t name[TEMPORARY_NAME_CAPACITY];
  std::copy(output.name, output.name + TEMPORARY_NAME_CAPACITY, name);
  nt::remove_entry(reinterpret_cast<HANDLE>(output.folder), name, std::wcslen(name));
}

void prepare_process() {
  // Standard output is a console when it takes a console mode; a file, a pipe or a missing
  // handle does not.
  DWORD mode = 0;
  STDOUT_CONSOLE = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  // A drive without a medium, or one not ready, answers with an error instead of a message box
  // that would wait for someone to press a key.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  take_ending_signals();
}

void take_ending_signals() {
  // Ctrl-C, Ctrl-Break and closing the console remove the output being written first, then end
  // the process. When whoever started us ignores Ctrl-C, the system never calls the handler for
  // it.
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void advise_huge_pages(void* start, std::size_t length) {
  // Large pages need a privilege a console tool does not have; the buffer stays as it is.
  (void)start;
  (void)length;
}

std::uintptr_t load_address() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

}  // namespace brimlet
