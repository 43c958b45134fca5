// Faults no file system gives on demand, brought into a run of brimlet by preloads of
// tests/helpers: libfiu's POSIX wrappers with fault_control, which picks the one call that
// fails, and no_memory, which takes the heap away.
//
// A request names a failure point, the call of it counted from the start of the run, and what
// that call does: fail with an errno, or first meet a signal and then go ahead.
//
//   "<point> <call> <errno>"          e.g. "posix/io/rw/read 2 5": the second read() fails, EIO
//   "<point> <call> signal=<number>"  e.g. "posix/io/rw/write 5 signal=15"
//   "<point> every 0"                 every call (for points such as posix/io/rw/read/reduce,
//                                     which shorten a call rather than fail it)
//
// Several requests are joined by ';'. The points are libfiu's (posix/io/oc/open,
// posix/io/oc/close, posix/io/rw/read, posix/io/rw/write, posix/io/dir/rename, libc/mm/malloc,
// ...) and two of fault_control's own, posix/io/dir/getdents64 and posix/io/dir/linkat. How the
// calls of a run are numbered: two_inputs in scene.h.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace brimlet::test {

// Runs brimlet under `requests`, joined by ';'. libfiu's open wrapper passes no mode with
// O_TMPFILE, so outputs made under it have mode 0000: judge them as root.
RunOptions with_faults(const std::string& requests);

// Call number `call` of failure point `point` does `action`: an errno, or "signal=N".
RunOptions with_fault(const std::string& point, unsigned call, const std::string& action);

// Runs brimlet with no heap from the start of main on, logging to `log` whatever asked for
// memory all the same.
RunOptions without_heap(const std::filesystem::path& log);

// What asked for memory while main ran, as no_memory's log tells it: the function behind each
// attempt.
struct Attempts {
  bool logged = false;
  unsigned long count = 0;
  std::vector<std::string> askers;
};
Attempts attempts_in(const std::filesystem::path& log);

// Why the build has no fault_control or no no_memory, or "" (prerequisites.h names the rest).
std::string fault_control_missing();
std::string no_memory_missing();

}  // namespace brimlet::test
