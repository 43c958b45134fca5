#include "io_code.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace brimlet {
namespace {

// The errno numbers of the POSIX build; Windows' C library lacks several of them.
#if !defined(_WIN32)
TEST(IoCode, PlatformErrorsFallIntoTheRowsThatFit) {
  const struct {
    int err;
    Transfer transfer;
    IoCode code;
  } rows[] = {
      {0, Transfer::none, 0},
      {ENOENT, Transfer::none, 2},        {ENOTDIR, Transfer::none, 3},
      {ENAMETOOLONG, Transfer::none, 3},  {ELOOP, Transfer::none, 3},
      {EMFILE, Transfer::none, 4},        {ENFILE, Transfer::none, 4},
      {EACCES, Transfer::none, 5},        {EPERM, Transfer::none, 5},
      {EISDIR, Transfer::none, 5},        {ETXTBSY, Transfer::none, 5},
      {EBADF, Transfer::write, 6},        {ENOSPC, Transfer::write, 101},
      {EDQUOT, Transfer::write, 101},     {EFBIG, Transfer::write, 101},
      {EROFS, Transfer::write, 150},      {ENOMEDIUM, Transfer::read, 152},
      {EIO, Transfer::read, 161},         {EIO, Transfer::write, 160},
      {ENXIO, Transfer::none, 151},
      // Numbers that coincide with rows of another meaning never land on them.
      {EINTR, Transfer::read, 162},       {ENOTBLK, Transfer::none, 162},
      {ENETDOWN, Transfer::read, 162},    {ECONNRESET, Transfer::read, 162},
      {ENOBUFS, Transfer::write, 162},    {EISCONN, Transfer::write, 162},
      // Everything else keeps its own number.
      {EINVAL, Transfer::none, static_cast<IoCode>(EINVAL)},
      {ESTALE, Transfer::read, static_cast<IoCode>(ESTALE)},
      {ENOMEM, Transfer::none, static_cast<IoCode>(ENOMEM)},
  };
  for (const auto& row : rows)
    EXPECT_EQ(io_code_from_errno(row.err, row.transfer), row.code) << "errno " << row.err;
}
#endif

TEST(IoCode, WindowsErrorsFallIntoTheRowsThatFit) {
  const struct {
    std::uint32_t error;
    IoCode code;
  } rows[] = {
      {0, 0},
      // The rows of the same numbers.
      {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {15, 15},
      {32, 5},  // ERROR_SHARING_VIOLATION: another process holds the file
      // ERROR_WRITE_PROTECT to ERROR_GEN_FAILURE are the device rows, in order.
      {19, 150}, {20, 151}, {21, 152}, {22, 153}, {23, 154}, {24, 155}, {25, 156},
      {26, 157}, {27, 158}, {28, 159}, {29, 160}, {30, 161}, {31, 162},
      {39, 101}, {112, 101},  // ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL
      {123, 3}, {206, 3},     // ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE
      // Everything else keeps its own number: a lock violation, a broken pipe away from the two
      // places that give it a meaning, a name collision, a network path gone.
      {33, 33}, {18, 18}, {109, 109}, {80, 80}, {53, 53}, {1224, 1224},
      {0xFFFF, 0xFFFF}, {0x10000, 162}, {0x80070005u, 162},
  };
  for (const auto& row : rows)
    EXPECT_EQ(io_code_from_windows_error(row.error), row.code) << "error " << row.error;
}

}  // namespace
}  // namespace brimlet
