// The error that carries an I/O code out of the driver, and the failure report. The codes and
// their messages are in io_message.h, how the system's errors become codes in io_code.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "io_message.h"

namespace brimlet {

// Where a check was made. clang 14 with libstdc++ has no std::source_location, but has the
// builtins that give the same two facts when they stand in a default argument.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
};
#endif

class Exception {
 public:
  explicit Exception(std::string_view message) noexcept : message_(message) {}
  virtual ~Exception() = default;
  std::string_view message() const noexcept { return message_.view(); }
  virtual std::string_view class_name() const noexcept { return "Exception"; }

 private:
  Message message_;
};

class EInOutError : public Exception {
 public:
  EInOutError(std::int32_t code, std::uintptr_t location, SourceLocation where) noexcept
      : Exception(io_message(code).view()), ErrorCode(code), location_(location), where_(where) {}
  std::string_view class_name() const noexcept override { return "EInOutError"; }
  // Offset from the program's load address of the failing check's call in the driver (the byte
  // before the point where it returns, so that addr2line names the calling line).
  std::uintptr_t location() const noexcept { return location_; }
  const SourceLocation& where() const noexcept { return where_; }

  std::int32_t ErrorCode;

 private:
  std::uintptr_t location_;
  SourceLocation where_;
};

// With the heap exhausted, a throw takes its object from the C++ runtime's emergency reserve,
// which libstdc++ sizes in objects of at least 128 bytes: the error stays within one.
static_assert(sizeof(EInOutError) <= 128, "an EInOutError must fit the runtime's emergency reserve");

// The step that follows every file and console operation: a non-zero code leaves the driver
// as an EInOutError that knows where in the driver it was raised.
[[gnu::noinline]] void check(IoCode code,
                             SourceLocation where = SourceLocation::current());

// The four report lines, CR LF each, exactly as they go to standard error. The routine's and the
// file's names are the longest parts; a file name longer than a directory entry's is cut.
using Report = FixedText<512>;
Report failure_report(const EInOutError& error) noexcept;

// Top-level handler's last step: hands the report to standard error, one line at a time.
void write_failure_report(const EInOutError& error) noexcept;

inline constexpr int EXIT_FAILED_RUN = 217;

}  // namespace brimlet
