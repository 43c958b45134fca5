/*
 * Finds out whether the machine, the build and the program under test can support a test, and
 * words the reason when they cannot. Constructing the constants probes nothing: a check runs when
 * unmet() is first asked. It returns "" for met and otherwise a reason, which unmet() labels with
 * a name and keeps for later calls. Where a check has several conditions, the first that fails
 * gives the reason, so their order decides what a skipped test says.
 */
#include "prerequisites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "faults.h"
#include "files.h"
#include "run.h"
#include "target.h"
#include "tmpfs.h"

// Set by the build for the support library.
#ifndef BRIMLET_PREVIEW_BINARY
#define BRIMLET_PREVIEW_BINARY ""
// This default is defined together with the empty path, so a build that sets the path has to
// define this text too: PREVIEW uses both.
#define BRIMLET_PREVIEW_MISSING "brimlet-preview is not part of this build"
#endif
#ifndef BRIMLET_SANITIZED
#define BRIMLET_SANITIZED 0
#endif

namespace brimlet::test {

namespace {

// Whether `why` starts with a prerequisite's name and a colon, as an unmet() reason does.
bool starts_with_a_name(const std::string& why) {
  // "ROOT: needs root" passes, since the first character outside the set is the colon itself.
  // "Wine runs a program ...: as nobody" fails, since the "i" at 1 comes before its colon.
  const std::size_t colon = why.find(": ");
  return colon != std::string::npos && colon > 0 && std::isupper(static_cast<unsigned char>(why[0])) &&
         why.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == colon;
}

}  // namespace

// Concurrent first callers wait for one check and then read the same string. If the check throws,
// the flag stays unset and the next call runs it again.
const std::string& Prerequisite::unmet() const {
  std::call_once(asked_, [this] {
    const std::string why = check_();
    // A reason that is another prerequisite's (ROOT's, say) keeps that one's name: it is what is
    // missing.
    if (!why.empty()) unmet_ = starts_with_a_name(why) ? why : name_ + ": " + why;
  });
  return unmet_;
}

// Walks PATH entry by entry and asks whether this process may execute the program there, without
// starting it.
bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is inclusive so that an empty last entry is looked at too: for "/bin:" the second
  // round starts at 5, the string's size. An empty entry makes the candidate relative to the
  // current directory.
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

// For "sox" and "tests" this reads " (Debian's sox: tools/prerequisites install tests)". The
// leading space lets it follow a sentence directly.
std::string installed_by(const std::string& packages, const std::string& group, bool configure_again) {
  return " (Debian's " + packages + ": tools/prerequisites install " + group +
         (configure_again ? ", then configure again)" : ")");
}

std::string program_on_path(const std::string& program, const std::string& package, const std::string& group) {
  return have_program(program) ? "" : program + " is not installed" + installed_by(package, group);
}

namespace {

// Why a preload cannot reach brimlet under an emulator, or "": a library of this machine cannot
// enter the guest.
std::string emulated_past(const std::string& preload) {
  // An empty emulator command means that brimlet runs directly on this machine, where a preload
  // can reach it.
  if (emulator().empty()) return "";
  return "brimlet runs under " + emulator().front() + ": " + preload +
         ", a library of this machine, cannot be preloaded into the guest";
}

// Why `what` cannot be done here for want of root, or "".
std::string needs_root(const std::string& what) {
  // The effective user counts here, as it does for the system calls the checks go on to make.
  return geteuid() == 0 ? "" : "needs root to " + what + "; CI runs as root";
}

}  // namespace

const Prerequisite ROOT("ROOT", [] { return needs_root("run this case"); });

const Prerequisite TMPFS("TMPFS", []() -> std::string {
  // Being root is necessary but not sufficient, since a container may still refuse mounts; a small
  // one is therefore tried for real.
  if (std::string why = needs_root("mount a tmpfs"); !why.empty()) return why;
  TempDir probe;
  // Declared after `probe`, so it is destroyed first, while the directory it is mounted in still
  // exists.
  const Tmpfs disk(probe / "disk", "64k");
  return disk.error().empty() ? "" : "no tmpfs can be mounted here: " + disk.error();
});

const Prerequisite FILE_LEASE("FILE_LEASE", []() -> std::string {
  if (target_is_windows())
    return "a Linux file lease: no Windows program under Wine can be made to wait for one, and Wine offers no "
           "oplock to take instead";
  if (std::string why = needs_root("take a lease on any file"); !why.empty()) return why;
  TempDir probe;
  // A write lease is granted only while nobody else has the file open, so the probe uses a fresh
  // file of its own.
  write_file(probe / "leased", {0});
  const int fd = open((probe / "leased").c_str(), O_RDONLY);
  const bool taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  // Saved before close(), which may change errno. If open() failed, fcntl() was not called and
  // this is still the error of open().
  const int err = errno;
  if (fd >= 0) close(fd);
  return taken ? "" : std::string("no write lease can be taken here: ") + std::strerror(err);
});

const Prerequisite ANOTHER_USER("ANOTHER_USER", []() -> std::string {
  if (target_is_windows())
    return "Wine runs a program only for the owner of its prefix: as nobody it would need a prefix and a "
           "wineserver of its own";
  if (std::string why = needs_root("run brimlet as the user nobody"); !why.empty()) return why;
  if (std::string why = program_on_path("setpriv", "util-linux", "tests"); !why.empty()) return why;
  std::string why;
  // The answer is taken from the text left in `why`: while it stays empty, the prerequisite counts
  // as met.
  reachable_by_nobody(brimlet_binary(), &why);
  return why;
});

const Prerequisite FAULT_INJECTION("FAULT_INJECTION", []() -> std::string {
  if (target_is_windows()) return "libfiu's calls are the POSIX build's; under Wine they are Wine's own";
  if (std::string why = emulated_past("libfiu's wrappers"); !why.empty()) return why;
  return fault_control_missing();
});

const Prerequisite NO_HEAP("NO_HEAP", []() -> std::string {
  if (target_is_windows())
    return "the preloaded allocator would starve Wine itself, not the heap brimlet.exe gets from Windows";
  return no_memory_missing();
});

const Prerequisite PID_NAMESPACE("PID_NAMESPACE", []() -> std::string {
  // Root and the program are checked first so that either gets its own message; a failure of the
  // trial below could not tell them apart.
  if (std::string why = needs_root("start a PID namespace"); !why.empty()) return why;
  if (std::string why = program_on_path("unshare", "util-linux", "tests"); !why.empty()) return why;
  // Starts `true` in a new namespace. The shell's status is non-zero whether unshare was refused
  // or could not run, and its output is dropped because the reason returned replaces it.
  if (std::system("unshare -fp --kill-child true >/dev/null 2>&1") != 0)
    return "unshare -fp cannot start a PID namespace here";
  return "";
});

// Settled when this library is compiled, so the answer describes the build and not the machine.
const Prerequisite UNSANITIZED(
    "UNSANITIZED", [] { return BRIMLET_SANITIZED ? std::string("a sanitized build") : std::string(); });

const Prerequisite NOT_UNDER_WINE("NOT_UNDER_WINE", [] {
  return target_is_windows() ? std::string("not a case for the Windows program under Wine") : std::string();
});

const Prerequisite WINDOWS_PROGRAM("WINDOWS_PROGRAM", [] {
  return target_is_windows() ? std::string()
                             : std::string("a case of the Windows program; preset wine runs it under Wine");
});

const Prerequisite FILE_SIZE_LIMIT("FILE_SIZE_LIMIT", []() -> std::string {
  if (target_is_windows())
    return "Windows has no file-size limit; under Wine the POSIX one's signal ends the process before "
           "Windows could see an error";
  // Looks for the program alone; no limit is set here to try it.
  return program_on_path("prlimit", "util-linux", "tests");
});

const Prerequisite PREVIEW("PREVIEW", [] { return preview_binary().empty() ? std::string(BRIMLET_PREVIEW_MISSING) : ""; });

const Prerequisite AVR_TOOLCHAIN("AVR_TOOLCHAIN", []() -> std::string {
  for (const char* tool : {"make", "avr-gcc", "avr-objcopy", "avr-size"}) {
    // Stops at the first tool missing and names that one, but lists the whole set of packages, so
    // one installation covers the others as well.
    if (!have_program(tool))
      return std::string(tool) + " is not installed, which builds the AVR players" +
             installed_by("make, gcc-avr, binutils-avr and avr-libc", "avr");
  }
  return "";
});

const Prerequisite PRLIMIT("PRLIMIT", [] { return program_on_path("prlimit", "util-linux", "tests"); });
const Prerequisite SOX("SOX", [] { return program_on_path("sox", "sox", "tests"); });
const Prerequisite GNU_PARALLEL("GNU_PARALLEL", [] { return program_on_path("parallel", "parallel", "tests"); });

}  // namespace brimlet::test
