// How inputs are found and read: the directory search (order, many entries, failures part way),
// an input under a write lease, reads that return less than asked, errors that only a read or a
// close of an input reports, and a whole run with every allocation failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "scene.h"

namespace brimlet::test {
namespace {

// --- The directory search ------------------------------------------------------------------------

// Many inputs with long names, so that the directory takes several reads of the search's
// buffer; frozen.
Scene many_inputs(const fs::path& dir) {
  Scene scene(dir);
  for (int k = 0; k < 600; ++k) scene.input(std::string(200, 'n') + std::to_string(k) + ".wav", {0x10, 0x10, 0x80, 0x00});
  scene.freeze();
  return scene;
}

TEST(InputSearch, ManyEntriesComeInTheDirectorysOwnOrder) {
  TempDir dir;
  const Scene scene = many_inputs(dir.path());
  scene.expect_all_converted(run_brimlet(dir.path()));
}

TEST(InputSearch, AFailingSearchIsReportedNotTakenAsTheEnd) {
  SKIP_UNLESS(FAULT_INJECTION);
  const struct {
    const char* what;
    unsigned call;
    Step step;
    std::size_t converted;  // inputs done before it
  } rows[] = {
      {"the first read of the directory", 1, Step::find_first, 0},
      {"the read that would have found the end", 2, Step::find_next, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_fault("posix/io/dir/getdents64", row.call, "5"));
    expect_report(r, "Unknown Run-Time error : 161", row.step);
    scene.expect_stopped_after(r, row.converted);
  }
  {
    SCOPED_TRACE("part way through a large directory");
    TempDir dir;
    const Scene scene = many_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/dir/getdents64 3 5"));
    expect_report(r, "Unknown Run-Time error : 161", Step::find_next);
    // Only what the first two reads found was converted, in order.
    const std::size_t converted = scene.announced(r);
    EXPECT_GT(converted, 0u);
    EXPECT_LT(converted, scene.frozen_order().size());
    scene.expect_stopped_after(r, converted);
  }
}

TEST(InputSearch, InterruptedReadsOfTheDirectoryAreRetried) {
  SKIP_UNLESS(FAULT_INJECTION);
  for (unsigned call : {1u, 2u}) {
    SCOPED_TRACE(call);
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    scene.expect_all_converted(run_brimlet(dir.path(), with_fault("posix/io/dir/getdents64", call, "4")));
  }
}

TEST(InputSearch, AWholeRunAllocatesNothing) {
  SKIP_UNLESS(FAULT_INJECTION);
  SKIP_UNLESS(UNSANITIZED) << ": its runtime allocates in libfiu's place";
  // Every malloc brimlet calls fails from the first call on: the search, the reads and the writes
  // must not need one. (glibc's own internal allocations, opendir's among them, do not go through
  // the preloaded wrapper; the search's buffer shows in the tests above.)
  TempDir dir;
  const Scene scene = two_inputs(dir.path());
  scene.expect_all_converted(run_brimlet(dir.path(), with_faults("libc/mm/malloc every 12")));
}

// --- Reading an input ------------------------------------------------------------------------------

TEST(InputRead, ShortReadsAreContinuedToTheCountOrTheEnd) {
  SKIP_UNLESS(FAULT_INJECTION);
  // libfiu shortens every read to a random part of what was asked, the way FUSE and network file
  // systems may: nothing may be lost, nothing past the 40 MiB of samples read.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3000}, std::size_t{1} << 21,
                            MAX_SAMPLES + 1000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    Bytes samples(count);
    for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<std::uint8_t>(k / 3 * 11);
    write_file(dir / "in.wav", wav(samples));
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/rw/read/reduce every 0"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    samples.resize(std::min(count, MAX_SAMPLES));
    EXPECT_TRUE(holds_stream(dir / "IN.BIT", samples));
  }
}

TEST(InputRead, ErrorsOnlyAReadOrACloseReportsAreReadFailures) {
  SKIP_UNLESS(FAULT_INJECTION);
  const struct {
    const char* what;
    std::string request;
    const char* message;
    Step step;
  } rows[] = {
      // A file system's error, not the end of the data.
      {"broken pipe on the samples read", "posix/io/rw/read 5 32", "Unknown Run-Time error : 032", Step::read_samples},
      // Network file systems report a failed read-ahead when the input is closed.
      {"I/O error on closing the input", "posix/io/oc/close 3 5", "Unknown Run-Time error : 161", Step::close_input},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults(row.request));
    expect_report(r, row.message, row.step);
    scene.expect_stopped_at(r, scene.frozen_order()[1], true);
  }
}

// --- An input under a write lease ------------------------------------------------------------------

TEST(InputLease, IsWaitedForAndReadWhole) {
  SKIP_UNLESS(FILE_LEASE);
  TempDir dir;
  const Scene scene = two_inputs(dir.path());
  const fs::path leased = dir / scene.frozen_order()[1];

  // The holder takes a write lease, as a file server does for an oplock, and gives it up a while
  // after it is told that someone wants the file. It exits 0 only if it was told.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = open(leased.c_str(), O_RDONLY);
    const char state = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'L' : 'E';
    const int err = errno;
    (void)!write(ready[1], &state, 1);
    (void)!write(ready[1], &err, sizeof err);
    if (state != 'L') _exit(2);
    const timespec patience{20, 0};
    if (sigtimedwait(&io, nullptr, &patience) != SIGIO) _exit(1);
    usleep(300 * 1000);
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  int err = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  ASSERT_EQ(read(ready[0], &err, sizeof err), static_cast<ssize_t>(sizeof err));
  close(ready[0]);
  if (state != 'L') {
    waitpid(holder, nullptr, 0);
    FAIL() << "no write lease was taken: " << std::strerror(err);
  }

  const RunResult r = run_brimlet(dir.path());
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease holder was never asked";
  scene.expect_all_converted(r);
}

}  // namespace
}  // namespace brimlet::test
