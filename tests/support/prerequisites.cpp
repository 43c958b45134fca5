#include "prerequisites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "faults.h"
#include "files.h"
#include "target.h"
#include "tmpfs.h"

// Set by the build for the support library.
#ifndef BRIMLET_PREVIEW_BINARY
#define BRIMLET_PREVIEW_BINARY ""
#define BRIMLET_PREVIEW_MISSING "brimlet-preview is not part of this build"
#endif
#ifndef BRIMLET_SANITIZED
#define BRIMLET_SANITIZED 0
#endif

namespace brimlet::test {

const std::string& Prerequisite::unmet() const {
  std::call_once(asked_, [this] { unmet_ = check_(); });
  return unmet_;
}

bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string preview_binary() { return BRIMLET_PREVIEW_BINARY; }

namespace {

std::string program_on_path(const std::string& program, const std::string& package) {
  return have_program(program) ? "" : program + " is not installed (Debian: " + package + ")";
}

// Why a preload cannot reach brimlet under an emulator, or "": a library of this machine cannot
// enter the guest.
std::string emulated_past(const std::string& preload) {
  if (emulator().empty()) return "";
  return "brimlet runs under " + emulator().front() + ": " + preload +
         ", a library of this machine, cannot be preloaded into the guest";
}

// Why `what` cannot be done here for want of root, or "".
std::string needs_root(const std::string& what) {
  return geteuid() == 0 ? "" : "needs root to " + what + "; CI runs as root";
}

}  // namespace

const Prerequisite ROOT([] { return needs_root("run this case"); });

const Prerequisite TMPFS([]() -> std::string {
  if (std::string why = needs_root("mount a tmpfs"); !why.empty()) return why;
  TempDir probe;
  const Tmpfs disk(probe / "disk", "64k");
  return disk.error().empty() ? "" : "no tmpfs can be mounted here: " + disk.error();
});

const Prerequisite FILE_LEASE([]() -> std::string {
  if (target_is_windows())
    return "a Linux file lease: no Windows program under Wine can be made to wait for one, and Wine offers no "
           "oplock to take instead";
  if (std::string why = needs_root("take a lease on any file"); !why.empty()) return why;
  TempDir probe;
  write_file(probe / "leased", {0});
  const int fd = open((probe / "leased").c_str(), O_RDONLY);
  const bool taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  const int err = errno;
  if (fd >= 0) close(fd);
  return taken ? "" : std::string("no write lease can be taken here: ") + std::strerror(err);
});

const Prerequisite ANOTHER_USER([]() -> std::string {
  if (target_is_windows())
    return "Wine runs a program only for the owner of its prefix: as nobody it would need a prefix and a "
           "wineserver of its own";
  if (std::string why = needs_root("run brimlet as the user nobody"); !why.empty()) return why;
  return program_on_path("setpriv", "util-linux");
});

const Prerequisite FAULT_INJECTION([]() -> std::string {
  if (target_is_windows()) return "libfiu's calls are the POSIX build's; under Wine they are Wine's own";
  if (std::string why = emulated_past("libfiu's wrappers"); !why.empty()) return why;
  return fault_control_missing();
});

const Prerequisite NO_HEAP([]() -> std::string {
  if (target_is_windows())
    return "the preloaded allocator would starve Wine itself, not the heap brimlet.exe gets from Windows";
  return no_memory_missing();
});

const Prerequisite PID_NAMESPACE([]() -> std::string {
  if (std::string why = needs_root("start a PID namespace"); !why.empty()) return why;
  if (std::string why = program_on_path("unshare", "util-linux"); !why.empty()) return why;
  if (std::system("unshare -fp --kill-child true >/dev/null 2>&1") != 0)
    return "unshare -fp cannot start a PID namespace here";
  return "";
});

const Prerequisite UNSANITIZED(
    [] { return BRIMLET_SANITIZED ? std::string("a sanitized build") : std::string(); });

const Prerequisite NOT_UNDER_WINE([] {
  return target_is_windows() ? std::string("not a case for the Windows program under Wine") : std::string();
});

const Prerequisite WINDOWS_PROGRAM([] {
  return target_is_windows() ? std::string()
                             : std::string("a case of the Windows program; preset wine runs it under Wine");
});

const Prerequisite FILE_SIZE_LIMIT([]() -> std::string {
  if (target_is_windows())
    return "Windows has no file-size limit; under Wine the POSIX one's signal ends the process before "
           "Windows could see an error";
  return PRLIMIT.unmet();
});

const Prerequisite PREVIEW([] { return preview_binary().empty() ? std::string(BRIMLET_PREVIEW_MISSING) : ""; });

const Prerequisite AVR_TOOLCHAIN([]() -> std::string {
  for (const char* tool : {"make", "avr-gcc", "avr-objcopy", "avr-size"}) {
    if (!have_program(tool))
      return std::string(tool) +
             " is not installed (Debian's gcc-avr, binutils-avr and avr-libc build the player)";
  }
  return "";
});

const Prerequisite PRLIMIT([] { return program_on_path("prlimit", "util-linux"); });
const Prerequisite SOX([] { return program_on_path("sox", "sox"); });
const Prerequisite GNU_PARALLEL([] { return program_on_path("parallel", "parallel"); });

}  // namespace brimlet::test
