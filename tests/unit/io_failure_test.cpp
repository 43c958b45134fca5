#include "io_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace brimlet {
namespace {

TEST(IoFailure, MessageTable) {
  const struct {
    std::int32_t code;
    const char* message;
  } rows[] = {
      {2, "File not found"},          {3, "Invalid filename"},
      {4, "Too many open files"},     {5, "Access denied"},
      {6, "Invalid file handle"},     {15, "Invalid drive specified"},
      {100, "Read past end of file"}, {101, "Disk Full"},
      {102, "File not assigned"},     {103, "File not open"},
      {104, "File not open for input"}, {105, "File not open for output"},
      {106, "Invalid input"},
      {150, "Unknown Run-Time error : 150"}, {162, "Unknown Run-Time error : 162"},
      {33, "Unknown Run-Time error : 033"},  {7, "Unknown Run-Time error : 007"},
      {1224, "Unknown Run-Time error : 1224"},
      // The longest a code can be, and one no code is: the message holds them whole.
      {65535, "Unknown Run-Time error : 65535"},
      {-2147483647 - 1, "Unknown Run-Time error : -2147483648"},
  };
  for (const auto& row : rows) EXPECT_EQ(io_message(row.code).view(), row.message) << row.code;
}

// A text that does not fit is cut, never written past its buffer.
TEST(IoFailure, FixedTextIsCutToItsCapacity) {
  FixedText<6> text("Disk");
  EXPECT_EQ(text.view(), "Disk");
  text.append(" Full");
  EXPECT_EQ(text.view(), "Disk F");
  text.append("ull");
  EXPECT_EQ(text.view(), "Disk F");
}

// The errno numbers of the POSIX build; Windows' C library lacks several of them.
#if !defined(_WIN32)
TEST(IoFailure, PlatformErrorsFallIntoTheRowsThatFit) {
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

TEST(IoFailure, WindowsErrorsFallIntoTheRowsThatFit) {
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

TEST(IoFailure, CheckPassesSuccessAndRaisesTheCodeOtherwise) {
  EXPECT_NO_THROW(check(IO_OK));
  try {
    check(IO_DISK_FULL);
    FAIL() << "no error raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 101);
    EXPECT_EQ(e.message(), "Disk Full");
    EXPECT_EQ(e.class_name(), "EInOutError");
    EXPECT_NE(e.location(), 0u);
  }
}

TEST(IoFailure, ReportHasFourLines) {
  const unsigned line = __LINE__ + 2;
  try {
    check(IO_ACCESS_DENIED);
    FAIL();
  } catch (const EInOutError& e) {
    const std::string report(failure_report(e).view());
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(e.location()));
    EXPECT_EQ(report, std::string("An unhandled exception occurred at $") + hex + ":\r\n" +
                          "EInOutError: Access denied\r\n" + "  $" + hex + "  main,  line " +
                          std::to_string(line) + " of io_failure_test.cpp\r\n" + "\r\n");
  }
}

}  // namespace
}  // namespace brimlet
