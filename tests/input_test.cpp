// How inputs are found and read: the directory search (order, many entries, failures part way),
// an input under a write lease, reads that return less than asked, errors that only a read or a
// close of an input reports, and a whole run with every allocation failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace brimlet::test {
namespace {

// The message of a failure report (its second line after "EInOutError: "), or "" without one.
std::string report_message(const RunResult& r) {
  const std::string head = "\r\nEInOutError: ";
  const auto at = r.err.find(head);
  if (at == std::string::npos) return "";
  const auto start = at + head.size();
  return r.err.substr(start, r.err.find("\r\n", start) - start);
}

void expect_failed_with(const RunResult& r, const std::string& message) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(report_message(r), message) << r.err;
}

// --- The directory search ------------------------------------------------------------------------

// Many inputs with long names, so that the directory takes several reads of the search's buffer.
struct ManyInputs {
  std::vector<std::string> order;
  Bytes samples;
};
ManyInputs many_inputs(const fs::path& dir) {
  ManyInputs many;
  many.samples = {0x10, 0x10, 0x80, 0x00};
  for (int k = 0; k < 600; ++k)
    write_file(dir / (std::string(200, 'n') + std::to_string(k) + ".wav"), wav(many.samples));
  many.order = input_order(dir);
  return many;
}

TEST(InputSearch, ManyEntriesComeInTheDirectorysOwnOrder) {
  TempDir dir;
  const ManyInputs many = many_inputs(dir.path());
  const RunResult r = run_brimlet(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (const std::string& name : many.order) want += progress_line(name);
  EXPECT_EQ(r.out, want);
  for (const std::string& name : many.order) ASSERT_TRUE(holds_stream(dir / bit_name(name), many.samples));
}

TEST(InputSearch, AFailingSearchIsReportedNotTakenAsTheEnd) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  {
    SCOPED_TRACE("the first read of the directory");
    TempDir dir;
    two_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/dir/getdents64 1 5"));
    expect_failed_with(r, "Unknown Run-Time error : 161");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"first.wav", "second.wav"}));
  }
  {
    SCOPED_TRACE("the read that would have found the end");
    TempDir dir;
    const TwoInputs in = two_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/dir/getdents64 2 5"));
    expect_failed_with(r, "Unknown Run-Time error : 161");
    EXPECT_EQ(r.out, progress_line(in.first) + progress_line(in.second));
    EXPECT_TRUE(holds_stream(dir / bit_name(in.second), in.second_samples));
  }
  {
    SCOPED_TRACE("part way through a large directory");
    TempDir dir;
    const ManyInputs many = many_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/dir/getdents64 3 5"));
    expect_failed_with(r, "Unknown Run-Time error : 161");
    // Only what the first two reads found was converted, in order.
    std::string prefix;
    std::size_t converted = 0;
    while (converted < many.order.size() && r.out.size() > prefix.size())
      prefix += progress_line(many.order[converted++]);
    EXPECT_EQ(r.out, prefix);
    EXPECT_GT(converted, 0u);
    EXPECT_LT(converted, many.order.size());
  }
}

TEST(InputSearch, InterruptedReadsOfTheDirectoryAreRetried) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  for (int call : {1, 2}) {
    SCOPED_TRACE(call);
    TempDir dir;
    const TwoInputs in = two_inputs(dir.path());
    const RunResult r =
        run_brimlet(dir.path(), with_faults("posix/io/dir/getdents64 " + std::to_string(call) + " 4"));
    expect_both_converted(dir.path(), in, r);
  }
}

TEST(InputSearch, AWholeRunAllocatesNothing) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  if (BRIMLET_SANITIZED) GTEST_SKIP() << "the sanitizer's runtime allocates in libfiu's place";
  // Every malloc brimlet calls fails from the first call on: the search, the reads and the writes
  // must not need one. (glibc's own internal allocations, opendir's among them, do not go through
  // the preloaded wrapper; the search's buffer shows in the tests above.)
  TempDir dir;
  const TwoInputs in = two_inputs(dir.path());
  expect_both_converted(dir.path(), in, run_brimlet(dir.path(), with_faults("libc/mm/malloc every 12")));
}

// --- Reading an input ------------------------------------------------------------------------------

TEST(InputRead, ShortReadsAreContinuedToTheCountOrTheEnd) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  // libfiu shortens every read to a random part of what was asked, the way FUSE and network file
  // systems may: nothing may be lost, nothing past the 40 MiB of samples read.
  constexpr std::size_t MAX = 40 << 20;
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3000}, std::size_t{1} << 21,
                            MAX + 1000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    Bytes samples(count);
    for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<std::uint8_t>(k / 3 * 11);
    write_file(dir / "in.wav", wav(samples));
    const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/rw/read/reduce every 0"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    samples.resize(std::min(count, MAX));
    EXPECT_TRUE(holds_stream(dir / "IN.BIT", samples));
  }
}

TEST(InputRead, ErrorsOnlyAReadOrACloseReportsAreReadFailures) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    std::string request;
    const char* message;
  } rows[] = {
      // A file system's error, not the end of the data.
      {"broken pipe on the samples read", "posix/io/rw/read 5 32", "Unknown Run-Time error : 032"},
      // Network file systems report a failed read-ahead when the input is closed.
      {"I/O error on closing the input", "posix/io/oc/close 3 5", "Unknown Run-Time error : 161"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const TwoInputs in = two_inputs(dir.path());
    const RunResult r = run_brimlet(dir.path(), with_faults(row.request));
    expect_failed_with(r, row.message);
    EXPECT_EQ(r.out, progress_line(in.first) + progress_line(in.second));
    EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
    EXPECT_FALSE(fs::exists(dir / bit_name(in.second)));
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// --- An input under a write lease ------------------------------------------------------------------

TEST(InputLease, IsWaitedForAndReadWhole) {
  if (std::string why = not_under_wine("a Linux file lease: no Windows program under Wine can be made to "
                                       "wait for one, and Wine offers no oplock to take instead");
      !why.empty())
    GTEST_SKIP() << why;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a lease on any file; CI runs as root";
  TempDir dir;
  const TwoInputs in = two_inputs(dir.path());
  const fs::path leased = dir / in.second;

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
    GTEST_SKIP() << "no write lease could be taken here: " << std::strerror(err);
  }

  const RunResult r = run_brimlet(dir.path());
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lease holder was never asked";
  expect_both_converted(dir.path(), in, r);
}

}  // namespace
}  // namespace brimlet::test
