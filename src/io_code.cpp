#include "io_code.h"

#include <cerrno>
#include <cstddef>

namespace brimlet {
namespace {

// One platform error and the row of the message table it falls into.
template <typename Error>
struct ErrorRow {
  Error error;
  IoCode code;
};

// How this platform's errors fall into the rows of the message table. An error not listed here
// keeps its own number, unless that number is a row whose meaning it does not have.
constexpr ErrorRow<int> ERRNO_ROWS[] = {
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

// How Windows errors (GetLastError) fall into the rows. Every other one, the rows 2 to 6 and 15
// included, keeps its own number: Windows numbers them as the table does.
constexpr ErrorRow<std::uint32_t> WINDOWS_ROWS[] = {
    // ERROR_WRITE_PROTECT to ERROR_GEN_FAILURE are the device rows, in the same order.
    {19, IO_WRITE_PROTECTED},      // ERROR_WRITE_PROTECT
    {20, IO_BAD_UNIT},             // ERROR_BAD_UNIT
    {21, IO_NOT_READY},            // ERROR_NOT_READY
    {22, 153},                     // ERROR_BAD_COMMAND
    {23, 154},                     // ERROR_CRC
    {24, 155},                     // ERROR_BAD_LENGTH
    {25, 156},                     // ERROR_SEEK
    {26, IO_MEDIA_TYPE},           // ERROR_NOT_DOS_DISK
    {27, 158},                     // ERROR_SECTOR_NOT_FOUND
    {28, 159},                     // ERROR_OUT_OF_PAPER
    {29, IO_WRITE_FAULT},          // ERROR_WRITE_FAULT
    {30, IO_READ_FAULT},           // ERROR_READ_FAULT
    {31, IO_GENERAL_FAILURE},      // ERROR_GEN_FAILURE
    {32, IO_ACCESS_DENIED},        // ERROR_SHARING_VIOLATION: another process holds the file
    {39, IO_DISK_FULL},            // ERROR_HANDLE_DISK_FULL
    {112, IO_DISK_FULL},           // ERROR_DISK_FULL
    {123, IO_INVALID_FILENAME},    // ERROR_INVALID_NAME
    {206, IO_INVALID_FILENAME},    // ERROR_FILENAME_EXCED_RANGE
};

// The row `error` falls into, if the table lists it.
template <typename Error, std::size_t N>
bool row_of(const ErrorRow<Error> (&rows)[N], Error error, IoCode& code) {
  for (const ErrorRow<Error>& row : rows) {
    if (row.error == error) {
      code = row.code;
      return true;
    }
  }
  return false;
}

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
  if (IoCode code; row_of(ERRNO_ROWS, err, code)) return code;
  // EINTR (4), ENXIO-like values, ENOTBLK (15) and the network errors 100 to 106 that network
  // file systems return would otherwise land on rows that say something else.
  if (is_table_row(err) || err < 0 || err > 0xFFFF) return IO_GENERAL_FAILURE;
  return static_cast<IoCode>(err);
}

IoCode io_code_from_windows_error(std::uint32_t error) {
  if (IoCode code; row_of(WINDOWS_ROWS, error, code)) return code;
  // A number too large to carry is a general failure.
  return error <= 0xFFFF ? static_cast<IoCode>(error) : IO_GENERAL_FAILURE;
}

}  // namespace brimlet
