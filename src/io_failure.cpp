#include "io_failure.h"

#include <cstdio>
#include <initializer_list>

#include "process.h"

namespace brimlet {

[[gnu::noinline]] void check(IoCode code, SourceLocation where) {
  if (code == IO_OK) return;
  // One byte back from the return address is still inside the call, so addr2line names the
  // line of the failing step rather than whatever follows it.
  const auto returns_to = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw EInOutError(code, returns_to - 1 - load_address(), where);
}

Report failure_report(const EInOutError& error) noexcept {
  char address[16];
  std::snprintf(address, sizeof address, "%08lX",
                static_cast<unsigned long>(error.location() & 0xFFFFFFFFu));
  char line[16];
  std::snprintf(line, sizeof line, "%lu", static_cast<unsigned long>(error.where().line()));
  std::string_view file = error.where().file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  if (file.size() > 255) file = file.substr(0, 255);

  Report report;
  for (std::string_view part : {std::string_view("An unhandled exception occurred at $"),
                                std::string_view(address), std::string_view(":\r\n"),
                                error.class_name(), std::string_view(": "), error.message(),
                                std::string_view("\r\n  $"), std::string_view(address),
                                std::string_view("  main,  line "), std::string_view(line),
                                std::string_view(" of "), file, std::string_view("\r\n\r\n")})
    report.append(part);
  return report;
}

void write_failure_report(const EInOutError& error) noexcept {
  const Report report = failure_report(error);
  // One write per line, each handed over the moment it is complete.
  std::string_view rest = report.view();
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 2;
    write_stderr(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

}  // namespace brimlet
