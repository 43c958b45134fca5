// The report a failed run writes to standard error, and the steps of the road of one file it can
// name: the one way the tests judge a failure's report and exit status.
#pragma once

#include <string>

#include "run.h"

namespace brimlet::test {

// The exit status of a run that ended with a report.
inline constexpr int FAILED_RUN = 217;

// The steps of the road of one file, in the order the driver takes them. Each is checked on a
// line of its own, so a report's location tells them apart.
enum class Step {
  find_first,
  open_input,
  progress_line,
  create_output,
  read_samples,
  write_output,
  close_input,
  close_output,
  find_next,
};

const char* step_name(Step step);

// Where a report said the run failed.
struct Location {
  std::string address;  // the 8 hexadecimal digits
  unsigned line = 0;    // of the driver
};

// The four lines of the report, and the exit status that goes with it. The location must be an
// address in the binary that its own line table puts in main, at the line the report names; and
// every step reported in this test program so far must be reported at one line of its own, the
// lines of different steps in the order of the steps.
void expect_report(const RunResult& r, const std::string& message, Step step, Location* where = nullptr);

}  // namespace brimlet::test
