/*
 * Checks how an I/O code becomes text: first the message for a code, then the exception that check
 * raises from it, then the report built from that exception. The tests share no state, and the
 * last two catch the exception to compare what it carries.
 */
#include "io_failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
  // Codes without a wording of their own print with at least three digits: 7 gives 007, while 1224
  // stays whole.
  for (const auto& row : rows) EXPECT_EQ(io_message(row.code).view(), row.message) << row.code;
}

// A text that does not fit is cut, never written past its buffer.
TEST(IoFailure, FixedTextIsCutToItsCapacity) {
  FixedText<6> text("Disk");
  EXPECT_EQ(text.view(), "Disk");
  text.append(" Full");
  // Four characters are already held, so only two of the five appended fit.
  EXPECT_EQ(text.view(), "Disk F");
  // Appending to a full text leaves it unchanged.
  text.append("ull");
  EXPECT_EQ(text.view(), "Disk F");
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
  // Must stay exactly two lines above the check call, whose line number the report prints.
  const unsigned line = __LINE__ + 2;
  try {
    check(IO_ACCESS_DENIED);
    FAIL();
  } catch (const EInOutError& e) {
    const std::string report(failure_report(e).view());
    char hex[16];
    // The address differs between builds, so the expected text takes it from the caught exception.
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(e.location()));
    // The fourth line is the empty one, made by the final line break alone.
    EXPECT_EQ(report, std::string("An unhandled exception occurred at $") + hex + ":\r\n" +
                          "EInOutError: Access denied\r\n" + "  $" + hex + "  main,  line " +
                          std::to_string(line) + " of io_failure_test.cpp\r\n" + "\r\n");
  }
}

}  // namespace
}  // namespace brimlet
