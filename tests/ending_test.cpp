// How a run ends when a signal ends it, or when it cannot end at all in the usual way: every
// signal that would end the process leaves no temporary file and then ends it as it would have
// (a core dump stays a core dump), one ignored by the parent stays ignored, the first process of
// a PID namespace still ends, and a run killed outright leaves nothing that could block a later
// one. Signals are sent from inside the run at a chosen call (fault_control), so that each arrives
// while an output is being written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support.h"

namespace brimlet::test {
namespace {

// The call at which the signal arrives: the second block of the second output, while a temporary
// file holding the first block exists.
const std::string DURING_SECOND_OUTPUT = "posix/io/rw/write 5 signal=";
// The second output's unnamed file refused as by a file system without them, so that it is
// written under a temporary name instead.
const std::string SECOND_OUTPUT_NAMED = "posix/io/oc/open 4 95;";

// Core files the kernel wrote into the run directory, removed so that the rest can be judged.
bool remove_cores(const fs::path& dir) {
  bool found = false;
  for (const std::string& name : list_dir(dir)) {
    if (std::regex_match(name, std::regex("core(\\.[0-9]+)?"))) {
      fs::remove(dir / name);
      found = true;
    }
  }
  return found;
}

// The run ended part way through the second output: the first complete, nothing of the second,
// no temporary file.
void expect_ended_in_second_output(const fs::path& dir, const TwoInputs& in, const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, progress_line(in.first) + progress_line(in.second));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
  EXPECT_FALSE(fs::exists(dir / bit_name(in.second))) << "the unfinished output was left";
  EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

struct Ending {
  int sig;
  bool dumps_core;
};

// Every signal whose default action ends the process, with whether that default dumps core.
const Ending ENDING[] = {
    {SIGHUP, false},   {SIGINT, false},   {SIGQUIT, true},    {SIGILL, true},    {SIGTRAP, true},
    {SIGABRT, true},   {SIGBUS, true},    {SIGFPE, true},     {SIGUSR1, false},  {SIGSEGV, true},
    {SIGUSR2, false},  {SIGALRM, false},  {SIGTERM, false},   {SIGSTKFLT, false}, {SIGXCPU, true},
    {SIGVTALRM, false}, {SIGPROF, false}, {SIGIO, false},     {SIGPWR, false},   {SIGSYS, true},
};

// A sanitizer's runtime handles these itself, and brimlet leaves them to it.
bool left_to_sanitizer(int sig) {
  return BRIMLET_SANITIZED && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE);
}

// Whether a process here that dies of SIGQUIT with an unlimited core size dumps core: where the
// kernel's core pattern or the sanitizer's runtime prevents it, the core flag cannot be judged.
bool cores_are_dumped() {
  if (BRIMLET_SANITIZED) return false;  // the runtime turns core dumps off
  TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    signal(SIGQUIT, SIG_DFL);
    execlp("prlimit", "prlimit", "--core=unlimited", "sh", "-c", "kill -QUIT $$", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(EndingSignal, EachRemovesTheUnfinishedOutputThenEndsAsItsDefaultWould) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  if (!have_program("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  const bool judge_cores = cores_are_dumped();
  if (!judge_cores) std::printf("core dumps are off here: the core flag is not judged\n");
  std::vector<Ending> table(std::begin(ENDING), std::end(ENDING));
  for (int sig : {SIGRTMIN, SIGRTMIN + 3, SIGRTMAX}) table.push_back({sig, false});
  for (const Ending& row : table) {
    if (left_to_sanitizer(row.sig)) continue;
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(row.sig)) + (named ? ", named temporary file" : ""));
      TempDir dir;
      const TwoInputs in = two_inputs(dir.path());
      RunOptions options = with_faults((named ? SECOND_OUTPUT_NAMED : "") + DURING_SECOND_OUTPUT +
                                       std::to_string(row.sig));
      options.wrapper.insert(options.wrapper.begin(), {"prlimit", "--core=unlimited"});
      const RunResult r = run_brimlet(dir.path(), options);
      EXPECT_EQ(r.term_signal, row.sig) << "exit status " << r.exit_code << ", " << r.err;
      if (judge_cores) {
        EXPECT_EQ(r.core_dumped, row.dumps_core);
      }
      remove_cores(dir.path());
      expect_ended_in_second_output(dir.path(), in, r);
    }
  }
}

TEST(EndingSignal, OnTheNamedPathRemovesOnlyTheNameTheRunMade) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  // Both ways the second output comes to be under a temporary name, while an earlier output of
  // its name waits to be replaced: written there from the start, or written unnamed and linked
  // under it just before the rename (the signal comes as that file is closed).
  const struct {
    const char* what;
    std::string request;
  } routes[] = {
      {"written under a temporary name", SECOND_OUTPUT_NAMED + DURING_SECOND_OUTPUT},
      {"linked under a temporary name", "posix/io/oc/close 4 signal="},
  };
  const std::string leftover = ".brimlet-0123456789abcdef.tmp";
  const Bytes earlier = {0x80, 0x01, 0xFF, 0xFF};
  for (const auto& route : routes) {
    for (int sig : {SIGTERM, SIGQUIT, SIGRTMIN}) {
      SCOPED_TRACE(std::string(route.what) + ", " + strsignal(sig));
      TempDir dir;
      const TwoInputs in = two_inputs(dir.path());
      write_file(dir / bit_name(in.second), earlier);
      write_file(dir / leftover, {0x00, 0x07});
      const std::vector<std::string> before = list_dir(dir.path());
      const RunResult r = run_brimlet(dir.path(), with_faults(route.request + std::to_string(sig)));
      EXPECT_EQ(r.term_signal, sig) << "exit status " << r.exit_code << ", " << r.err;
      remove_cores(dir.path());
      // The first output complete; the earlier output and the leftover as they were; nothing else.
      EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
      EXPECT_EQ(read_file(dir / bit_name(in.second)), earlier);
      std::vector<std::string> want = before;
      want.push_back(bit_name(in.first));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(list_dir(dir.path()), want);
    }
  }
}

TEST(EndingSignal, OneIgnoredByTheParentStaysIgnored) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  std::vector<Ending> table(std::begin(ENDING), std::end(ENDING));
  table.push_back({SIGRTMIN + 1, false});
  for (const Ending& row : table) {
    if (left_to_sanitizer(row.sig)) continue;
    SCOPED_TRACE(strsignal(row.sig));
    TempDir dir;
    const TwoInputs in = two_inputs(dir.path());
    RunOptions options = with_faults(DURING_SECOND_OUTPUT + std::to_string(row.sig));
    options.ignored_signals = {row.sig};
    expect_both_converted(dir.path(), in, run_brimlet(dir.path(), options));
  }
}

TEST(EndingSignal, CpuTimeLimitRemovesTheUnfinishedOutput) {
  if (!have_program("prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  // Enough work for far more than the one second of CPU time allowed: inputs of 40 MiB whose
  // stream is as long again, hard links sparing the disk all but one copy. SIGXCPU comes at the
  // soft limit; the hard one, well above it, would be a SIGKILL.
  TempDir dir;
  Bytes samples(40 << 20);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint8_t>(k * 7 % 251 + 1);
  write_file(dir / "batch0.wav", wav(samples));
  for (int k = 1; k < 200; ++k)
    fs::create_hard_link(dir / "batch0.wav", dir / ("batch" + std::to_string(k) + ".wav"));
  RunOptions options;
  options.wrapper = {"prlimit", "--cpu=1:60", "--core=0"};
  options.timeout_ms = 120000;
  const RunResult r = run_brimlet(dir.path(), options);
  EXPECT_FALSE(r.timed_out);
  ASSERT_EQ(r.term_signal, SIGXCPU) << "exit status " << r.exit_code << ", " << r.err;
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  // Every output there is is complete.
  for (const std::string& name : list_dir(dir.path()))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".BIT") {
      EXPECT_TRUE(holds_stream(dir / name, samples));
    }
}

// --- The first process of a PID namespace ---------------------------------------------------------

// Why brimlet cannot be started as the first process of a new PID namespace here, or "".
std::string without_pid_namespace() {
  if (geteuid() != 0) return "needs root to start a PID namespace; CI runs as root";
  if (!have_program("unshare")) return "unshare (util-linux) is not installed";
  if (std::system("unshare -fp --kill-child true >/dev/null 2>&1") != 0)
    return "unshare -fp cannot start a PID namespace here";
  return "";
}

const std::vector<std::string> AS_FIRST_PROCESS = {"unshare", "-fp", "--kill-child"};

TEST(EndingFirstProcess, ASignalItCannotBeEndedByStillEndsTheRunWith128PlusItsNumber) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = without_pid_namespace(); !why.empty()) GTEST_SKIP() << why;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (named ? ", named temporary file" : ""));
      TempDir dir;
      const TwoInputs in = two_inputs(dir.path());
      RunOptions options = with_faults((named ? SECOND_OUTPUT_NAMED : "") + DURING_SECOND_OUTPUT +
                                       std::to_string(sig));
      options.wrapper.insert(options.wrapper.begin(), AS_FIRST_PROCESS.begin(), AS_FIRST_PROCESS.end());
      const RunResult r = run_brimlet(dir.path(), options);
      EXPECT_EQ(r.exit_code, 128 + sig) << "ended by signal " << r.term_signal << ", " << r.err;
      expect_ended_in_second_output(dir.path(), in, r);
    }
  }
}

TEST(EndingFirstProcess, ASignalBetweenFilesIsNotLost) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = without_pid_namespace(); !why.empty()) GTEST_SKIP() << why;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const TwoInputs in = two_inputs(dir.path());
    // Arrives as the second progress line is written: the first output is complete, the second
    // not begun.
    RunOptions options = with_faults("posix/io/rw/write 3 signal=" + std::to_string(sig));
    options.wrapper.insert(options.wrapper.begin(), AS_FIRST_PROCESS.begin(), AS_FIRST_PROCESS.end());
    const RunResult r = run_brimlet(dir.path(), options);
    EXPECT_EQ(r.exit_code, 128 + sig) << "ended by signal " << r.term_signal << ", " << r.err;
    EXPECT_EQ(r.out, progress_line(in.first));
    EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
    EXPECT_FALSE(fs::exists(dir / bit_name(in.second)));
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
  }
}

// --- Killed outright -------------------------------------------------------------------------------

TEST(EndingKilled, LeftoverTemporaryNamesDoNotBlockARun) {
  if (std::string why = without_pid_namespace(); !why.empty()) GTEST_SKIP() << why;
  // As the first process of a namespace brimlet always has PID 1: every killed run there leaves
  // a name of the same pattern, and once enough have piled up, they must still not stand in the
  // way.
  TempDir dir;
  const TwoInputs in = two_inputs(dir.path());
  std::vector<std::string> leftovers;
  for (int k = 0; k < 128; ++k) {
    leftovers.push_back(".brimlet-1-" + std::to_string(k) + ".tmp");
    write_file(dir / leftovers.back(), {0x00, 0x07});
  }
  std::sort(leftovers.begin(), leftovers.end());
  RunOptions options;
  options.wrapper = AS_FIRST_PROCESS;
  const RunResult r = run_brimlet(dir.path(), options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.second), in.second_samples));
  EXPECT_EQ(temporaries(dir.path()), leftovers);
}

TEST(EndingKilled, MidWriteLeavesNoNamedTemporaryFile) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  // On this machine's own file system and, as root, on a tmpfs: both have unnamed files.
  std::vector<std::string> where = {"temporary directory"};
  if (geteuid() == 0) where.push_back("tmpfs");
  for (const std::string& place : where) {
    SCOPED_TRACE(place);
    TempDir base;
    fs::path dir = base.path();
    const bool on_tmpfs = place == "tmpfs";
    if (on_tmpfs) {
      dir = base / "disk";
      fs::create_directory(dir);
      if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16m") != 0) {
        ADD_FAILURE() << "mount tmpfs: " << std::strerror(errno);
        continue;
      }
    }
    const TwoInputs in = two_inputs(dir);
    const RunResult r = run_brimlet(dir, with_faults(DURING_SECOND_OUTPUT + std::to_string(SIGKILL)));
    EXPECT_EQ(r.term_signal, SIGKILL);
    expect_ended_in_second_output(dir, in, r);
    if (on_tmpfs) umount2(dir.c_str(), MNT_DETACH);
  }
}

TEST(EndingKilled, WithoutUnnamedFilesTheLeftoverNameIsUnpredictableAndBlocksNothing) {
  if (std::string why = without_fault_control(); !why.empty()) GTEST_SKIP() << why;
  // Where the file system has no unnamed files, a killed run leaves its temporary file, under a
  // name that a later run does not come back to.
  TempDir dir;
  const TwoInputs in = two_inputs(dir.path());
  const RunResult killed = run_brimlet(
      dir.path(), with_faults(SECOND_OUTPUT_NAMED + DURING_SECOND_OUTPUT + std::to_string(SIGKILL)));
  EXPECT_EQ(killed.term_signal, SIGKILL);
  const std::vector<std::string> left = temporaries(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex("\\.brimlet-[0-9a-f]{16}\\.tmp"))) << left[0];

  // The fallback, taken for both outputs, converts exactly and leaves the leftover alone.
  const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/oc/open 2 95;posix/io/oc/open 5 95"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(holds_stream(dir / bit_name(in.first), in.first_samples));
  EXPECT_TRUE(holds_stream(dir / bit_name(in.second), in.second_samples));
  EXPECT_EQ(temporaries(dir.path()), left);
}

}  // namespace
}  // namespace brimlet::test
