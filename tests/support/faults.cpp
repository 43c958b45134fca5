/*
 * Builds the wrapper commands that start brimlet under injected faults or without a heap, and
 * reads back the log of allocation attempts. Both kinds of run work through LD_PRELOAD and
 * environment variables set for the started command; attempts_in then turns the logged lines into
 * function names.
 */
#include "faults.h"

#include <fstream>

#include "target.h"

// Set by the build for the support library where the preloads are built.
#ifndef BRIMLET_FAULT_CONTROL
#define BRIMLET_FAULT_CONTROL ""
#define BRIMLET_FIU_POSIX_PRELOAD ""
#define BRIMLET_SANITIZER_RUNTIME ""
#endif
#ifndef BRIMLET_NO_MEMORY
#define BRIMLET_NO_MEMORY ""
#endif

namespace brimlet::test {

RunOptions with_faults(const std::string& requests) {
  const std::string sanitizer = BRIMLET_SANITIZER_RUNTIME;
  std::string preload = sanitizer.empty() ? "" : sanitizer + " ";
  preload += std::string(BRIMLET_FAULT_CONTROL) + " " + BRIMLET_FIU_POSIX_PRELOAD;
  RunOptions options;
  options.wrapper = {"env", "LD_PRELOAD=" + preload, "BRIMLET_FAULT=" + requests};
  return options;
}

RunOptions with_fault(const std::string& point, unsigned call, const std::string& action) {
  // For example ("posix/io/rw/read", 2, "5") becomes the request "posix/io/rw/read 2 5".
  return with_faults(point + " " + std::to_string(call) + " " + action);
}

RunOptions without_heap(const std::filesystem::path& log) {
  RunOptions options;
  if (!emulator().empty()) {
    // The emulator hands these to the guest alone, where the preload (built for the target)
    // belongs.
    options.wrapper = {"env", "QEMU_SET_ENV=LD_PRELOAD=" + std::string(BRIMLET_NO_MEMORY) +
                                  ",BRIMLET_ALLOC_LOG=" + log.string()};
    return options;
  }
  // Only brimlet goes without a heap, not the shell that starts it.
  options.wrapper = {"sh", "-c",
                     "LD_PRELOAD='" + std::string(BRIMLET_NO_MEMORY) + "' BRIMLET_ALLOC_LOG='" +
                         log.string() + "' exec \"$0\" \"$@\""};
  // The command placed after the wrapper becomes $0 and $@ of this script, and exec replaces the
  // shell with it, so the pid stays the same.
  return options;
}

Attempts attempts_in(const std::filesystem::path& log) {
  Attempts a;
  std::ifstream in(log);
  std::string word;
  // An absent, empty or differently headed log returns with logged still false, which sets it
  // apart from a log of zero attempts.
  if (!(in >> word >> a.count) || word != "attempts") return a;
  a.logged = true;
  std::string line;
  // Drops the rest of the header line, which would otherwise count as an empty first asker.
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::size_t tab1 = line.find('\t'), tab2 = line.rfind('\t');
    // A line with fewer than two tabs does not split into object, address and name, so it is kept
    // whole.
    if (tab1 == std::string::npos || tab2 == tab1) {
      a.askers.push_back(line);
      continue;
    }
    std::string name = line.substr(tab2 + 1);
    if (name == "?") {
      name = command_output(addr2line() + " -f -e '" + line.substr(0, tab1) + "' " +
                            line.substr(tab1 + 1, tab2 - tab1 - 1));
      // With -f, addr2line prints the function first and its source position on the next line.
      name = name.substr(0, name.find('\n'));
    }
    a.askers.push_back(name);
  }
  return a;
}

std::string fault_control_missing() {
  if (std::string(BRIMLET_FAULT_CONTROL).empty() || std::string(BRIMLET_FIU_POSIX_PRELOAD).empty())
    return "libfiu was not found when this build was configured (install fiu-utils and libfiu-dev)";
  return "";
}

std::string no_memory_missing() {
  if (std::string(BRIMLET_NO_MEMORY).empty())
    return "this build's sanitizer brings its own malloc, which no preload can take away; the release and "
           "clang builds run this test";
  return "";
}

}  // namespace brimlet::test
