#include "io_failure.h"

#include <cerrno>
#include <cstdio>

#include "process.h"

namespace brimlet {
namespace {

struct ErrnoRow {
  int err;
  IoCode code;
};

// How this platform's errors fall into the rows of the message table. An error not listed here
// keeps its own number, unless that number is a row whose meaning it does not have.
constexpr ErrnoRow ERRNO_ROWS[] = {
    {ENOENT, IO_FILE_NOT_FOUND},
    {ENOTDIR, IO_INVALID_FILENAME},
    {ENAMETOOLONG, IO_INVALID_FILENAME},
    {ELOOP, IO_INVALID_FILENAME},  // the path cannot be resolved to a file
    {EMFILE, IO_TOO_MANY_OPEN_FILES},
    {ENFILE, IO_TOO_MANY_OPEN_FILES},
    {EACCES, IO_ACCESS_DENIED},
    {EPERM, IO_ACCESS_DENIED},
    {EISDIR, IO_ACCESS_DENIED},
    {ETXTBSY, IO_ACCESS_DENIED},
    {EBUSY, IO_ACCESS_DENIED},  // held by someone else
    {EBADF, IO_INVALID_HANDLE},
    {ENOSPC, IO_DISK_FULL},
#ifdef EDQUOT
    {EDQUOT, IO_DISK_FULL},
#endif
    {EFBIG, IO_DISK_FULL},
    {EROFS, IO_WRITE_PROTECTED},
    {ENXIO, IO_BAD_UNIT},  // the device behind the name is not there
    {ENODEV, IO_BAD_UNIT},
#ifdef ENOMEDIUM
    {ENOMEDIUM, IO_NOT_READY},
#endif
#ifdef EMEDIUMTYPE
    {EMEDIUMTYPE, IO_MEDIA_TYPE},
#endif
};

bool is_table_row(int code) {
  return (code >= 2 && code <= 6) || code == 15 || (code >= 100 && code <= 106) ||
         (code >= 150 && code <= 162);
}

}  // namespace

IoCode io_code_from_errno(int err, Transfer transfer) {
  if (err == 0) return IO_OK;
  if (err == EIO) {
    return transfer == Transfer::read ? IO_READ_FAULT
         : transfer == Transfer::write ? IO_WRITE_FAULT
                                       : IO_GENERAL_FAILURE;
  }
  for (const ErrnoRow& row : ERRNO_ROWS)
    if (row.err == err) return row.code;
  // EINTR (4), ENXIO-like values, ENOTBLK (15) and the network errors 100 to 106 that network
  // file systems return would otherwise land on rows that say something else.
  if (is_table_row(err) || err < 0 || err > 0xFFFF) return IO_GENERAL_FAILURE;
  return static_cast<IoCode>(err);
}

IoCode io_code_from_windows_error(std::uint32_t error) {
  switch (error) {
    case 32: return IO_ACCESS_DENIED;  // a sharing violation: another process holds the file
    case 39:                            // ERROR_HANDLE_DISK_FULL
    case 112: return IO_DISK_FULL;      // ERROR_DISK_FULL
    case 123:                           // ERROR_INVALID_NAME
    case 206: return IO_INVALID_FILENAME;  // ERROR_FILENAME_EXCED_RANGE
    default: break;
  }
  // ERROR_WRITE_PROTECT (19) to ERROR_GEN_FAILURE (31) are the device rows, in the same order.
  if (error >= 19 && error <= 31) return static_cast<IoCode>(IO_WRITE_PROTECTED + (error - 19));
  // Everything else, the rows 2 to 6 and 15 included, keeps its own number; a number too large to
  // carry is a general failure.
  return error <= 0xFFFF ? static_cast<IoCode>(error) : IO_GENERAL_FAILURE;
}

std::string io_message(std::int32_t code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 6: return "Invalid file handle";
    case 15: return "Invalid drive specified";
    case 100: return "Read past end of file";
    case 101: return "Disk Full";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Invalid input";
    default: break;
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(code));
  return std::string("Unknown Run-Time error : ") + digits;
}

[[gnu::noinline]] void check(IoCode code, SourceLocation where) {
  if (code == IO_OK) return;
  // One byte back from the return address is still inside the call, so addr2line names the
  // line of the failing step rather than whatever follows it.
  const auto returns_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw EInOutError(code, returns_to - 1 - load_address(), where);
}

std::string failure_report(const EInOutError& error) {
  char address[16];
  std::snprintf(address, sizeof address, "%08lX",
                static_cast<unsigned long>(error.location() & 0xFFFFFFFFu));
  std::string_view file = error.where().file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);

  std::string report;
  report += "An unhandled exception occurred at $";
  report += address;
  report += ":\r\n";
  report += error.class_name();
  report += ": ";
  report += error.message();
  report += "\r\n  $";
  report += address;
  report += "  main,  line ";
  report += std::to_string(error.where().line());
  report += " of ";
  report += file;
  report += "\r\n\r\n";
  return report;
}

void write_failure_report(const EInOutError& error) {
  const std::string report = failure_report(error);
  // One write per line, each handed over the moment it is complete.
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find("\r\n", start) + 2;
    write_stderr(std::string_view(report).substr(start, end - start));
    start = end;
  }
}

}  // namespace brimlet
