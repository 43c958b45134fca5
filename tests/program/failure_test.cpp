// Every way a run ends early, each provoked by a real fault: a directory or a FIFO where an input
// should be, a short input, a standard output that refuses, a full or read-only file system, a
// file the user may not write, an interrupt, and (through libfiu) the errors no file system gives
// on demand. Each test runs the built binary and judges the exit status, the report, standard
// output and what is left in the directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "scene.h"
#include "tmpfs.h"

namespace brimlet::test {
namespace {

// A directory the user nobody owns and may write, inside `parent`, which it may enter.
fs::path nobodys_directory(const TempDir& parent, const std::string& name) {
  fs::permissions(parent.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const fs::path dir = parent / name;
  fs::create_directory(dir);
  EXPECT_EQ(chown(dir.c_str(), NOBODY, NOGROUP), 0) << std::strerror(errno);
  return dir;
}

// --- Entries that cannot be opened as inputs --------------------------------------------------

TEST(FailureUnopenable, EndsTheRunBeforeTheProgressLineOfThatEntry) {
  // Only the directory has a Windows counterpart; Wine shows the POSIX file types as devices
  // (ERROR_NO_SUCH_DEVICE, 433) and leaves dangling or looping links out of its listings.
  const struct {
    const char* name;
    void (*make)(const fs::path&);
    const char* message;
  } rows[] = {
      {"DATA.WAV", [](const fs::path& p) { fs::create_directory(p); }, "Access denied"},
      {"pipe.wav", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "Access denied"},
      {"sock.wav",
       [](const fs::path& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
         close(s);
       },
       "Access denied"},
      // A device stalls or floods a reader as readily as a FIFO blocks one.
      {"tty.wav", [](const fs::path& p) { fs::create_symlink("/dev/tty", p); }, "Access denied"},
      {"zero.wav", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Access denied"},
      // A name that resolves to nothing a file can be: the path itself is at fault.
      {"loop.wav", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, "Invalid filename"},
      {"gone.wav", [](const fs::path& p) { fs::create_symlink("nowhere.raw", p); }, "File not found"},
  };
  for (const auto& row : rows) {
    if (target_is_windows() && std::string(row.name) != "DATA.WAV") continue;
    SCOPED_TRACE(row.name);
    TempDir dir;
    Scene scene(dir.path());
    row.make(scene / row.name);
    scene.surround(row.name);
    scene.file(output_name(row.name), {'o', 'l', 'd'});
    scene.freeze();
    RunOptions options;
    options.timeout_ms = 20000;  // only so that a blocking open fails the test instead of hanging it
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, row.message, Step::open_input);
    scene.expect_stopped_at(r, row.name, false);
  }
}

// --- Outputs that cannot take their name ---------------------------------------------------------

TEST(FailureOutputName, RefusedAtTheCreateStepAndLeftAsItWas) {
  // An input whose output name is four bytes longer than the longest name a directory holds:
  // after a '\\' the '.' opens a name, so the whole name is kept and ".BIT" added.
  const std::string longest = std::string(255 - 5, 'n') + "\\.wav";
  const struct {
    const char* what;
    std::string input;
    std::string directory;  // made at the output name, or none
    const char* message;
    Step step;
  } rows[] = {
      {"a directory named like the output", "song.wav", "SONG.BIT", "Access denied", Step::create_output},
      {"an output name too long to exist", longest, "", "Invalid filename", Step::create_output},
  };
  for (const auto& row : rows) {
    // A Windows name holds no '\\', so no input's output name is longer than the input's.
    if (target_is_windows() && row.directory.empty()) continue;
    SCOPED_TRACE(row.what);
    TempDir dir;
    Scene scene(dir.path());
    scene.input(row.input, small_samples(3));
    if (!row.directory.empty()) {
      fs::create_directory(scene / row.directory);
      scene.file(row.directory + "/inside", {'k', 'e', 'e', 'p'});
    }
    scene.surround(row.input);
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir());
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, row.input, true);
    if (!row.directory.empty()) {
      EXPECT_EQ(read_text(scene / (row.directory + "/inside")), "keep");
    }
  }
}

// --- An input shorter than its header -----------------------------------------------------------

TEST(FailureShortInput, ReadPastEndOfFileAfterItsProgressLine) {
  for (std::size_t size : {std::size_t{43}, std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    Scene scene(dir.path());
    scene.file("short.wav", Bytes(size, 0x52));
    scene.surround("short.wav");
    // An output of that name from an earlier run must survive the failed conversion.
    scene.file("SHORT.BIT", {0x80, 0x07, 0xFF, 0xFF});
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir());
    expect_report(r, "Read past end of file", Step::read_samples);
    scene.expect_stopped_at(r, "short.wav", true);
  }
}

// --- Standard output that refuses the progress line --------------------------------------------

TEST(FailureStdout, RefusedProgressLineIsDiskFull) {
  RunOptions full, closed_pipe;
  full.stdout_path = "/dev/full";
  // Without care the first write would end the process silently by SIGPIPE.
  closed_pipe.stdout_closed_pipe = true;
  const struct {
    const char* name;
    const RunOptions& options;
  } rows[] = {{"/dev/full", full}, {"closed pipe", closed_pipe}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    Scene scene(dir.path());
    scene.input("one.wav", small_samples(1));
    scene.input("two.wav", small_samples(2));
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir(), row.options);
    expect_report(r, "Disk Full", Step::progress_line);
    scene.expect_stopped_at(r, scene.frozen_order().front(), false, false);
  }
}

// --- File systems that refuse the output --------------------------------------------------------

TEST(FailureFileSystem, FullDiskIsDiskFullAndLeavesNothingHalfWritten) {
  SKIP_UNLESS(TMPFS);
  TempDir dir;
  Tmpfs disk(dir / "disk", "2m");
  ASSERT_EQ(disk.error(), "");
  Scene scene = three_inputs(disk.path());
  // The one in the middle of the order becomes too big: its 1.2 MiB of samples fit, their
  // 2.4 MiB stream cannot, and the disk fills part way through it.
  const std::string big = scene.order()[1];
  scene.input(big, alternating(1200 * 1024));
  scene.file(output_name(big), {0x00, 0x01, 0xFF, 0xFF});
  scene.freeze();
  ASSERT_EQ(scene.position(big), 1u);
  const RunResult r = run_brimlet(scene.dir());
  expect_report(r, "Disk Full", Step::write_output);
  scene.expect_stopped_at(r, big, true);
}

TEST(FailureFileSystem, ReadOnlyFileSystemIsWriteProtected) {
  SKIP_UNLESS(TMPFS);
  // Both ways the output can meet the read-only file system: a new name, and an earlier output.
  for (bool earlier_output : {false, true}) {
    SCOPED_TRACE(earlier_output ? "earlier output present" : "no earlier output");
    TempDir dir;
    Tmpfs disk(dir / "disk", "1m");
    ASSERT_EQ(disk.error(), "");
    Scene scene(disk.path());
    scene.input("one.wav", small_samples(1));
    scene.input("two.wav", small_samples(2));
    const std::string first = scene.order().front();
    if (earlier_output) scene.file(output_name(first), {0x00, 0x05, 0xFF, 0xFF});
    scene.freeze();
    ASSERT_TRUE(disk.remount_read_only()) << std::strerror(errno);
    const RunResult r = run_brimlet(scene.dir());
    // Windows calls a write-protected medium ERROR_WRITE_PROTECT (19, code 150); Wine turns the
    // POSIX read-only file system into access denied instead.
    expect_report(r, target_is_windows() ? "Access denied" : "Unknown Run-Time error : 150", Step::create_output);
    scene.expect_stopped_at(r, first, true);
  }
}

TEST(FailureFileSystem, FileSizeLimitIsDiskFull) {
  SKIP_UNLESS(FILE_SIZE_LIMIT);
  // Past the limit a write is cut short, then refused with EFBIG; unless the process is set for
  // it, the signal that comes with the refusal kills it and its temporary file stays.
  {
    SCOPED_TRACE("an output outgrows the limit");
    TempDir dir;
    const Scene scene = two_inputs(dir.path(), Earlier::second_output);
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=65536"};
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, "Disk Full", Step::write_output);
    scene.expect_stopped_at(r, scene.frozen_order()[1], true);
  }
  {
    SCOPED_TRACE("standard output, a file, takes only part of the progress line");
    TempDir dir, elsewhere;
    Scene scene(dir.path());
    scene.input("one.wav", small_samples(9));
    scene.freeze();
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=10"};
    options.stdout_path = (elsewhere / "out.txt").string();
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, "Disk Full", Step::progress_line);
    EXPECT_EQ(read_text(elsewhere / "out.txt"), progress_line("one.wav").substr(0, 10));
    scene.expect_stopped_at(r, "one.wav", false, false);
  }
}

// --- The location a report gives ----------------------------------------------------------------

TEST(FailureLocation, EachStepFailsAtALineOfItsOwnInTheOrderOfTheRoad) {
  // One fault for each step that fails without root or libfiu, in the order the driver meets
  // the steps.
  const struct {
    Step step;
    const char* message;
    void (*make)(Scene&, RunOptions&);
  } rows[] = {
      {Step::open_input, "Access denied",
       [](Scene& scene, RunOptions&) { fs::create_directory(scene / "DATA.WAV"); }},
      {Step::progress_line, "Disk Full",
       [](Scene& scene, RunOptions& options) {
         scene.input("one.wav", small_samples(1));
         options.stdout_path = "/dev/full";
       }},
      {Step::create_output, "Access denied",
       [](Scene& scene, RunOptions&) {
         scene.input("song.wav", small_samples(2));
         fs::create_directory(scene / "SONG.BIT");
       }},
      {Step::read_samples, "Read past end of file",
       [](Scene& scene, RunOptions&) { scene.file("short.wav", Bytes(43, 0x52)); }},
      {Step::write_output, "Disk Full",
       [](Scene& scene, RunOptions& options) {
         scene.input("big.wav", alternating(1 << 20));
         options.wrapper = {"prlimit", "--fsize=65536"};
       }},
  };
  std::vector<Location> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(step_name(row.step));
    if (row.step == Step::write_output && !FILE_SIZE_LIMIT.met()) {
      std::printf("%s: the write step is left out\n", FILE_SIZE_LIMIT.unmet().c_str());
      continue;
    }
    TempDir dir;
    Scene scene(dir.path());
    RunOptions options;
    row.make(scene, options);
    scene.freeze();
    Location where;
    expect_report(run_brimlet(scene.dir(), options), row.message, row.step, &where);
    seen.push_back(where);
  }
  ASSERT_GE(seen.size(), 4u);
  for (std::size_t k = 1; k < seen.size(); ++k) {
    EXPECT_LT(seen[k - 1].line, seen[k].line) << "steps " << k - 1 << " and " << k;
    for (std::size_t j = 0; j < k; ++j)
      EXPECT_NE(seen[j].address, seen[k].address) << "steps " << j << " and " << k;
  }
}

// --- Out of memory -------------------------------------------------------------------------------

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

TEST(FailureOutOfMemory, NoStepNeedsTheHeapNotEvenTheReport) {
  SKIP_UNLESS(NO_HEAP);
  {
    SCOPED_TRACE("a whole batch");
    TempDir dir, logs;
    const Scene scene = two_inputs(dir.path(), Earlier::second_output);
    const RunResult r = run_brimlet(scene.dir(), without_heap(logs / "alloc.log"));
    scene.expect_all_converted(r);
    const Attempts a = attempts_in(logs / "alloc.log");
    EXPECT_TRUE(a.logged) << "the allocation log was not written";
    EXPECT_EQ(a.count, 0u) << "asked by" << listed(a.askers);
  }
  // A failure's message and report are built and written while memory is out; the one request
  // left is the runtime's own for the error object, which it then takes from its emergency
  // reserve.
  const struct {
    const char* what;
    const char* message;
    Step step;
    const char* failing;  // the input the run ends at
    bool announced;       // its progress line printed
    void (*make)(Scene&, RunOptions&);
  } rows[] = {
      {"an input shorter than its header", "Read past end of file", Step::read_samples, "short.wav", true,
       [](Scene& scene, RunOptions&) {
         scene.file("short.wav", Bytes(43, 0x52));
         scene.surround("short.wav");
         scene.file("SHORT.BIT", {0x80, 0x07, 0xFF, 0xFF});
       }},
      {"a progress line refused", "Disk Full", Step::progress_line, "one.wav", false,
       [](Scene& scene, RunOptions& options) {
         scene.input("one.wav", small_samples(5));
         options.stdout_path = "/dev/full";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir, logs;
    Scene scene(dir.path());
    RunOptions options = without_heap(logs / "alloc.log");
    row.make(scene, options);
    scene.freeze();
    const RunResult r = run_brimlet(scene.dir(), options);
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, row.failing, row.announced, options.stdout_path.empty());
    const Attempts a = attempts_in(logs / "alloc.log");
    EXPECT_TRUE(a.logged) << "the allocation log was not written";
    EXPECT_LE(a.count, 1u) << "asked by" << listed(a.askers);
    for (const auto& asker : a.askers) EXPECT_EQ(asker, "__cxa_allocate_exception");
  }
}

// --- What an unprivileged user may not do ------------------------------------------------------

TEST(FailurePermissions, ReadOnlyEarlierOutputIsAccessDeniedAndKept) {
  // Read-only as each system has it: for the POSIX program an earlier output of mode 0444 in a
  // folder of the user's own, run as nobody (root may write anything); for the Windows program
  // the read-only attribute.
  const bool windows = target_is_windows();
  if (!windows) {
    SKIP_UNLESS(ANOTHER_USER);
  }
  TempDir parent;
  Scene scene = three_inputs(windows ? parent.path() : nobodys_directory(parent, "run"));
  const std::string blocked = scene.order()[1];
  const fs::path earlier = scene / output_name(blocked);
  scene.file(output_name(blocked), {0x80, 0x09, 0xFF, 0xFF});
  RunOptions options;
  if (windows) {
    ASSERT_EQ(attributes_after(scene.dir(), {"attrib", output_name(blocked), "+r"}) & FILE_READONLY, FILE_READONLY);
  } else {
    ASSERT_EQ(chown(earlier.c_str(), NOBODY, NOGROUP), 0);
    fs::permissions(earlier, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    options = as_nobody();
  }
  scene.freeze();
  ASSERT_EQ(scene.position(blocked), 1u);
  const RunResult r = run_brimlet(scene.dir(), options);
  expect_report(r, "Access denied", Step::create_output);
  scene.expect_stopped_at(r, blocked, true);
}

TEST(FailurePermissions, UnreadableDirectoryIsAccessDeniedNotAnEmptyRun) {
  SKIP_UNLESS(ANOTHER_USER);
  TempDir parent;
  Scene scene(nobodys_directory(parent, "run"));
  scene.input("one.wav", small_samples(5));
  scene.input("two.wav", small_samples(6));
  scene.freeze();
  // Writable and searchable, but its entries cannot be listed.
  fs::permissions(scene.dir(), fs::perms::owner_write | fs::perms::owner_exec);
  const RunResult r = run_brimlet(scene.dir(), as_nobody());
  expect_report(r, "Access denied", Step::find_first);
  scene.expect_stopped_at(r, scene.frozen_order().front(), false);
}

// --- Faults injected with libfiu ----------------------------------------------------------------

TEST(FailureInjected, EachFailingCallEndsTheRunWithItsCode) {
  SKIP_UNLESS(FAULT_INJECTION);
  const struct {
    const char* point;
    unsigned call;
    int err;
    const char* message;
    Step step;
    std::size_t failing;  // position of the input the run ends at
    bool announced;       // its progress line printed
  } rows[] = {
      // Three reads an input: its header, its samples, and the one that finds its end.
      {"posix/io/rw/read", 4, EIO, "Unknown Run-Time error : 161", Step::read_samples, 1, true},
      {"posix/io/rw/read", 5, EIO, "Unknown Run-Time error : 161", Step::read_samples, 1, true},
      {"posix/io/rw/read", 3, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/rw/read", 2, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/rw/read", 1, EIO, "Unknown Run-Time error : 161", Step::read_samples, 0, true},
      {"posix/io/oc/open", 1, EMFILE, "Too many open files", Step::open_input, 0, false},
      {"posix/io/oc/open", 3, EMFILE, "Too many open files", Step::open_input, 1, false},
      {"posix/io/oc/open", 4, EMFILE, "Too many open files", Step::create_output, 1, true},
      {"posix/io/oc/open", 4, ENFILE, "Too many open files", Step::create_output, 1, true},
      {"posix/io/oc/open", 3, ENOMEDIUM, "Unknown Run-Time error : 152", Step::open_input, 1, false},
      // In the middle of the second output, after a block of it was written.
      {"posix/io/rw/write", 5, ENOSPC, "Disk Full", Step::write_output, 1, true},
      {"posix/io/rw/write", 5, EDQUOT, "Disk Full", Step::write_output, 1, true},
      {"posix/io/rw/write", 5, EIO, "Unknown Run-Time error : 160", Step::write_output, 1, true},
      {"posix/io/rw/write", 7, ENOSPC, "Disk Full", Step::write_output, 1, true},  // late in it
      // Any failed progress line is a full disk, whatever the error.
      {"posix/io/rw/write", 3, EIO, "Disk Full", Step::progress_line, 1, false},
      // Errors a network file system reports only when the file is closed or renamed.
      {"posix/io/oc/close", 4, EIO, "Unknown Run-Time error : 160", Step::close_output, 1, true},
      {"posix/io/oc/close", 4, EDQUOT, "Disk Full", Step::close_output, 1, true},
      {"posix/io/dir/rename", 1, ENOSPC, "Disk Full", Step::close_output, 1, true},
      {"posix/io/dir/linkat", 1, EDQUOT, "Disk Full", Step::close_output, 0, true},
      {"posix/io/dir/linkat", 2, EIO, "Unknown Run-Time error : 160", Step::close_output, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.point) + " call " + std::to_string(row.call) + " errno " +
                 std::to_string(row.err));
    TempDir dir;
    const Scene scene = two_inputs(dir.path(), Earlier::second_output);
    const RunResult r = run_brimlet(scene.dir(), with_fault(row.point, row.call, std::to_string(row.err)));
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, scene.frozen_order()[row.failing], row.announced);
  }
}

TEST(FailureInjected, InterruptedCallsAreRetriedNotFailures) {
  SKIP_UNLESS(FAULT_INJECTION);
  const struct {
    const char* point;
    unsigned call;
  } rows[] = {
      {"posix/io/oc/open", 3},     {"posix/io/oc/open", 4},     {"posix/io/rw/read", 4},
      {"posix/io/rw/read", 5},
      {"posix/io/rw/write", 3},    {"posix/io/rw/write", 5},    {"posix/io/oc/close", 3},
      {"posix/io/oc/close", 4},    {"posix/io/dir/rename", 1},  {"posix/io/dir/linkat", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.point) + " call " + std::to_string(row.call));
    TempDir dir;
    const Scene scene = two_inputs(dir.path(), Earlier::second_output);
    const RunResult r = run_brimlet(scene.dir(), with_fault(row.point, row.call, std::to_string(EINTR)));
    scene.expect_all_converted(r);
  }
}

// --- Interrupts ----------------------------------------------------------------------------------

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

TEST(FailureInterrupt, MidBatchLeavesOnlyCompleteOutputs) {
  SKIP_UNLESS(NOT_UNDER_WINE) << ": POSIX signals; the Windows program's console events are tested in "
                                  "WindowsProgram";
  for (int sig : INTERRUPTS) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Scene scene = long_batch(dir.path(), 8);
    RunOptions options;
    options.signal = sig;
    options.signal_after_lines = 2;
    const RunResult r = run_brimlet(scene.dir(), options);
    scene.expect_interrupted(r, sig, true);
  }
}

}  // namespace
}  // namespace brimlet::test
