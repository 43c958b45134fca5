// What a test needs of the machine, the build or the program under test, each named once and
// found out once per test program; a test that lacks one skips, saying why:
//
//   SKIP_UNLESS(FAULT_INJECTION);
//   SKIP_UNLESS(NOT_UNDER_WINE) << ": Windows files have no mode bits";
//
// What follows the macro is added to the reason the prerequisite gives.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brimlet::test {

class Prerequisite {
 public:
  // `check` says why the prerequisite is not met here, or "" when it is.
  explicit Prerequisite(std::function<std::string()> check) : check_(std::move(check)) {}
  Prerequisite(const Prerequisite&) = delete;
  Prerequisite& operator=(const Prerequisite&) = delete;

  // Why it is not met, or "": asked of the machine the first time only.
  const std::string& unmet() const;
  bool met() const { return unmet().empty(); }

 private:
  std::function<std::string()> check_;
  mutable std::once_flag asked_;
  mutable std::string unmet_;
};

// Running as root (CI does): mounts, leases, files of any owner.
extern const Prerequisite ROOT;
// A tmpfs of the test's own can be mounted, to fill or to make read-only.
extern const Prerequisite TMPFS;
// A write lease can be taken on any file (root; not the Windows program, which Wine gives no
// oplock to wait for).
extern const Prerequisite FILE_LEASE;
// brimlet can be run as the user nobody (root, setpriv, not the Windows program).
extern const Prerequisite ANOTHER_USER;
// libfiu's POSIX wrappers and fault_control can be preloaded into brimlet (with_faults).
extern const Prerequisite FAULT_INJECTION;
// no_memory can be preloaded into brimlet to take its heap away (without_heap).
extern const Prerequisite NO_HEAP;
// brimlet can be started as the first process of a new PID namespace.
extern const Prerequisite PID_NAMESPACE;
// The build has no sanitizer, whose runtime would stand between brimlet and the system.
extern const Prerequisite UNSANITIZED;
// The tool under test is not the Windows program under Wine; say why after the macro.
extern const Prerequisite NOT_UNDER_WINE;
// The tool under test is the Windows program under Wine (preset wine).
extern const Prerequisite WINDOWS_PROGRAM;
// A file-size limit (prlimit --fsize) reaches brimlet as a refused write.
extern const Prerequisite FILE_SIZE_LIMIT;
// brimlet-preview is built.
extern const Prerequisite PREVIEW;
// The AVR player can be built (make and gcc-avr's tools).
extern const Prerequisite AVR_TOOLCHAIN;
// Programs on PATH.
extern const Prerequisite PRLIMIT;
extern const Prerequisite SOX;
extern const Prerequisite GNU_PARALLEL;

// True when `program` is found on PATH.
bool have_program(const std::string& program);

// brimlet-preview, or "" where it is not built.
std::string preview_binary();

}  // namespace brimlet::test

// Skips the test unless `prerequisite` is met, with its reason and whatever is added after.
#define SKIP_UNLESS(prerequisite)                                                              \
  switch (0)                                                                                   \
  case 0:                                                                                      \
  default:                                                                                     \
    if (const std::string& brimlet_unmet = (prerequisite).unmet(); brimlet_unmet.empty()) { \
    } else                                                                                     \
      GTEST_SKIP() << brimlet_unmet
