/*
 * Checks the report of a failed run from the outside in: how the process ended, the exact text,
 * then the location it names. The line is compared with those of steps reported earlier in this
 * process, and the address is resolved by addr2line against the binary's own line table.
 * Expectations that fail let the rest go on; an assertion about the shape ends the check, since
 * later parts need its matches.
 */
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "prerequisites.h"
#include "target.h"

namespace brimlet::test {
namespace {

std::string visible(const std::string& text) {
  std::string out;
  // A line feed is shown as \n and also breaks the line, so a CRLF that is missing or doubled can
  // be seen in the failure message.
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n\n") : std::string(1, c);
  return out;
}

void expect_step_at(Step step, unsigned line) {
  static std::map<Step, unsigned> lines;
  // emplace() leaves an existing entry alone, so `at` holds the line first seen for this step.
  const auto [at, first] = lines.emplace(step, line);
  EXPECT_EQ(at->second, line) << step_name(step) << " reported at two different lines";
  for (const auto& [other, other_line] : lines) {
    if (other < step) {
      EXPECT_LT(other_line, line) << step_name(other) << " at line " << other_line << " should come before "
                                  << step_name(step);
    } else if (step < other) {
      EXPECT_GT(other_line, line) << step_name(other) << " at line " << other_line << " should come after "
                                  << step_name(step);
    }
  }
}

}  // namespace

const char* step_name(Step step) {
  // Indexed by the value of Step, so the names must stay in the order of the enumerators.
  constexpr const char* NAMES[] = {"find first entry", "open input",   "progress line",
                                   "create output",    "read samples", "write output",
                                   "close input",      "close output", "find next entry"};
  return NAMES[static_cast<int>(step)];
}

void expect_report(const RunResult& r, const std::string& message, Step step, Location* where) {
  EXPECT_FALSE(r.timed_out) << "the run hung";
  EXPECT_EQ(r.term_signal, 0) << "ended by a signal";
  EXPECT_EQ(r.exit_code, FAILED_RUN);
  static const std::regex shape(
      "An unhandled exception occurred at \\$([0-9A-F]{8}):\r\n"
      "EInOutError: ([^\r\n]*)\r\n"
      "  \\$([0-9A-F]{8})  main,  line ([0-9]+) of ([^\r\n]*)\r\n"
      "\r\n");
  std::smatch m;
  // The matches point into r.err rather than copying it, so `r` has to stay unchanged while `m` is
  // in use.
  ASSERT_TRUE(std::regex_match(r.err, m, shape)) << "standard error:\n" << visible(r.err);
  EXPECT_EQ(m[2].str(), message);
  EXPECT_EQ(m[3].str(), m[1].str()) << "lines 1 and 3 name different locations";
  EXPECT_EQ(m[5].str(), "brimlet.cpp");
  const unsigned line = static_cast<unsigned>(std::stoul(m[4].str()));
  expect_step_at(step, line);
  // Filled in before the address is resolved, so a caller has it even if the tool is absent; a
  // report of the wrong shape leaves it untouched.
  if (where != nullptr) *where = {m[1].str(), line};
  // For the Windows program the location is an offset from the image base, where mingw's tools
  // read addresses.
  const bool windows = target_is_windows();
  const std::string reader = addr2line();
  if (!have_program(reader)) {
    ADD_FAILURE() << reader << " (binutils) is needed to check the report's location";
    return;
  }
  std::uint64_t address = std::stoull(m[1].str(), nullptr, 16);
  if (windows) {
    const std::string headers = command_output("x86_64-w64-mingw32-objdump -p '" + brimlet_binary() + "'");
    std::smatch base;
    ASSERT_TRUE(std::regex_search(headers, base, std::regex("ImageBase\\s+([0-9a-fA-F]+)"))) << headers;
    // With a base of 140000000 and a reported 00001A2B, the address looked up is 140001A2B.
    address += std::stoull(base[1].str(), nullptr, 16);
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(address));
  const std::string resolved = command_output(reader + " -f -e '" + brimlet_binary() + "' 0x" + hex);
  // With -f the tool prints the function first, then file and line. The directory is optional, and
  // so is the discriminator that binutils may append to a line.
  EXPECT_TRUE(std::regex_match(
      resolved, std::regex("main\n(.*/)?brimlet\\.cpp:" + m[4].str() + "( \\(discriminator [0-9]+\\))?\n")))
      << reader << " 0x" << m[1].str() << " gives " << resolved;
}

}  // namespace brimlet::test
