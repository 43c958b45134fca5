// How a run ends when a signal ends it, or when it cannot end at all in the usual way: every
// signal that would end the process leaves no temporary file and then ends it as it would have
// (a core dump stays a core dump), one ignored by the parent stays ignored, the first process of
// a PID namespace still ends, and a run killed outright leaves nothing that could block a later
// one. Signals are sent from inside the run at a chosen call (fault_control), so that each arrives
// while an output is being written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bit_format.h"
#include "faults.h"
#include "files.h"
#include "oracles.h"
#include "prerequisites.h"
#include "scene.h"
#include "tmpfs.h"

namespace brimlet::test {
namespace {

// The call at which the signal arrives: the second block of the second output, while a temporary
// file holding the first block exists (two_inputs numbers the calls).
const std::string DURING_SECOND_OUTPUT = "posix/io/rw/write 5 signal=";
// The second output's unnamed file refused as by a file system without them, so that it is
// written under a temporary name instead.
const std::string SECOND_OUTPUT_NAMED = "posix/io/oc/open 4 95;";

// What the second output is written as when the signal comes, and the call it comes at (the
// signal's number goes last). An earlier output it was to replace, and a leftover temporary file
// of an earlier run, must survive as they were: the clean-up removes only what the run made.
struct Situation {
  const char* what;
  Earlier earlier;
  std::string signal_at;
};
const Situation SITUATIONS[] = {
    {"an unnamed temporary file", Earlier::none, DURING_SECOND_OUTPUT},
    {"a named temporary file", Earlier::none, SECOND_OUTPUT_NAMED + DURING_SECOND_OUTPUT},
    {"an unnamed temporary file, to replace an earlier output", Earlier::second_output, DURING_SECOND_OUTPUT},
    {"a named temporary file, to replace an earlier output", Earlier::second_output,
     SECOND_OUTPUT_NAMED + DURING_SECOND_OUTPUT},
    // Complete, and linked under a temporary name for the rename onto the earlier output: the
    // signal comes as the file is closed.
    {"a temporary name linked to replace an earlier output", Earlier::second_output, "posix/io/oc/close 4 signal="},
};

// two_inputs, with a leftover temporary file of an earlier run beside them; frozen.
Scene two_inputs_and_a_leftover(const fs::path& dir, Earlier earlier) {
  Scene scene = two_inputs(dir, earlier);
  scene.file(".brimlet-0123456789abcdef.tmp", {0x00, 0x07});
  scene.freeze();
  return scene;
}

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
bool left_to_sanitizer(int sig) { return !UNSANITIZED.met() && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE); }

// Whether a process here that dies of SIGQUIT with an unlimited core size dumps core: where the
// kernel's core pattern or the sanitizer's runtime prevents it, the core flag cannot be judged.
bool cores_are_dumped() {
  if (!UNSANITIZED.met()) return false;  // the runtime turns core dumps off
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
  SKIP_UNLESS(FAULT_INJECTION);
  SKIP_UNLESS(PRLIMIT);
  const bool judge_cores = cores_are_dumped();
  if (!judge_cores) std::printf("core dumps are off here: the core flag is not judged\n");
  std::vector<Ending> table(std::begin(ENDING), std::end(ENDING));
  for (int sig : {SIGRTMIN, SIGRTMIN + 3, SIGRTMAX}) table.push_back({sig, false});
  for (const Ending& row : table) {
    if (left_to_sanitizer(row.sig)) continue;
    for (const Situation& situation : SITUATIONS) {
      SCOPED_TRACE(std::string(strsignal(row.sig)) + ", " + situation.what);
      TempDir dir;
      const Scene scene = two_inputs_and_a_leftover(dir.path(), situation.earlier);
      RunOptions options = with_faults(situation.signal_at + std::to_string(row.sig));
      options.wrapper.insert(options.wrapper.begin(), {"prlimit", "--core=unlimited"});
      const RunResult r = run_brimlet(dir.path(), options);
      EXPECT_EQ(r.term_signal, row.sig) << "exit status " << r.exit_code << ", " << r.err;
      if (judge_cores) {
        EXPECT_EQ(r.core_dumped, row.dumps_core);
      }
      remove_cores(dir.path());
      scene.expect_ended_at(r, scene.frozen_order()[1], true);
    }
  }
}

TEST(EndingSignal, OneIgnoredByTheParentStaysIgnored) {
  SKIP_UNLESS(FAULT_INJECTION);
  std::vector<Ending> table(std::begin(ENDING), std::end(ENDING));
  table.push_back({SIGRTMIN + 1, false});
  for (const Ending& row : table) {
    if (left_to_sanitizer(row.sig)) continue;
    SCOPED_TRACE(strsignal(row.sig));
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    RunOptions options = with_faults(DURING_SECOND_OUTPUT + std::to_string(row.sig));
    options.ignored_signals = {row.sig};
    scene.expect_all_converted(run_brimlet(dir.path(), options));
  }
}

TEST(EndingSignal, CpuTimeLimitRemovesTheUnfinishedOutput) {
  SKIP_UNLESS(PRLIMIT);
  // Enough work for far more than the one second of CPU time allowed: inputs of 40 MiB whose
  // stream is as long again, hard links sparing the disk all but one copy. SIGXCPU comes at the
  // soft limit; the hard one, well above it, would be a SIGKILL.
  TempDir dir;
  Bytes samples(MAX_SAMPLES);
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

const std::vector<std::string> AS_FIRST_PROCESS = {"unshare", "-fp", "--kill-child"};

TEST(EndingFirstProcess, ASignalItCannotBeEndedByStillEndsTheRunWith128PlusItsNumber) {
  SKIP_UNLESS(FAULT_INJECTION);
  SKIP_UNLESS(PID_NAMESPACE);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
    for (const Situation& situation : SITUATIONS) {
      SCOPED_TRACE(std::string(strsignal(sig)) + ", " + situation.what);
      TempDir dir;
      const Scene scene = two_inputs_and_a_leftover(dir.path(), situation.earlier);
      RunOptions options = with_faults(situation.signal_at + std::to_string(sig));
      options.wrapper.insert(options.wrapper.begin(), AS_FIRST_PROCESS.begin(), AS_FIRST_PROCESS.end());
      const RunResult r = run_brimlet(dir.path(), options);
      EXPECT_EQ(r.exit_code, 128 + sig) << "ended by signal " << r.term_signal << ", " << r.err;
      scene.expect_ended_at(r, scene.frozen_order()[1], true);
    }
  }
}

TEST(EndingFirstProcess, ASignalBetweenFilesIsNotLost) {
  SKIP_UNLESS(FAULT_INJECTION);
  SKIP_UNLESS(PID_NAMESPACE);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Scene scene = two_inputs(dir.path());
    // Arrives as the second progress line is written: the first output is complete, the second
    // not begun.
    RunOptions options = with_faults("posix/io/rw/write 3 signal=" + std::to_string(sig));
    options.wrapper.insert(options.wrapper.begin(), AS_FIRST_PROCESS.begin(), AS_FIRST_PROCESS.end());
    const RunResult r = run_brimlet(dir.path(), options);
    EXPECT_EQ(r.exit_code, 128 + sig) << "ended by signal " << r.term_signal << ", " << r.err;
    scene.expect_ended_at(r, scene.frozen_order()[1], false);
  }
}

// --- Killed outright -------------------------------------------------------------------------------

TEST(EndingKilled, LeftoverTemporaryNamesDoNotBlockARun) {
  SKIP_UNLESS(PID_NAMESPACE);
  // As the first process of a namespace brimlet always has PID 1: every killed run there leaves
  // a name of the same pattern, and once enough have piled up, they must still not stand in the
  // way.
  TempDir dir;
  Scene scene = two_inputs(dir.path());
  std::vector<std::string> leftovers;
  for (int k = 0; k < 128; ++k) {
    leftovers.push_back(".brimlet-1-" + std::to_string(k) + ".tmp");
    scene.file(leftovers.back(), {0x00, 0x07});
  }
  std::sort(leftovers.begin(), leftovers.end());
  scene.freeze();
  RunOptions options;
  options.wrapper = AS_FIRST_PROCESS;
  const RunResult r = run_brimlet(dir.path(), options);
  scene.expect_all_converted(r);
  EXPECT_EQ(temporaries(dir.path()), leftovers);
}

TEST(EndingKilled, MidWriteLeavesNoNamedTemporaryFile) {
  SKIP_UNLESS(FAULT_INJECTION);
  // On this machine's own file system and, where one can be mounted, on a tmpfs: both have
  // unnamed files.
  std::vector<std::string> where = {"temporary directory"};
  if (TMPFS.met()) {
    where.push_back("tmpfs");
  } else {
    std::printf("%s: the tmpfs is left out\n", TMPFS.unmet().c_str());
  }
  for (const std::string& place : where) {
    SCOPED_TRACE(place);
    TempDir base;
    std::optional<Tmpfs> disk;
    if (place == "tmpfs") {
      disk.emplace(base / "disk", "16m");
      ASSERT_EQ(disk->error(), "");
    }
    const fs::path dir = disk ? disk->path() : base.path();
    const Scene scene = two_inputs(dir);
    const RunResult r = run_brimlet(dir, with_faults(DURING_SECOND_OUTPUT + std::to_string(SIGKILL)));
    EXPECT_EQ(r.term_signal, SIGKILL);
    scene.expect_ended_at(r, scene.frozen_order()[1], true);
  }
}

TEST(EndingKilled, WithoutUnnamedFilesTheLeftoverNameIsUnpredictableAndBlocksNothing) {
  SKIP_UNLESS(FAULT_INJECTION);
  // Where the file system has no unnamed files, a killed run leaves its temporary file, under a
  // name that a later run does not come back to.
  TempDir dir;
  Scene scene = two_inputs(dir.path());
  const RunResult killed = run_brimlet(
      dir.path(), with_faults(SECOND_OUTPUT_NAMED + DURING_SECOND_OUTPUT + std::to_string(SIGKILL)));
  EXPECT_EQ(killed.term_signal, SIGKILL);
  const std::vector<std::string> left = temporaries(dir.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(left[0], std::regex("\\.brimlet-[0-9a-f]{16}\\.tmp"))) << left[0];

  // The fallback, taken for both outputs, converts exactly and leaves the leftover alone.
  scene.freeze();
  const RunResult r = run_brimlet(dir.path(), with_faults("posix/io/oc/open 2 95;posix/io/oc/open 5 95"));
  scene.expect_all_converted(r);
  EXPECT_EQ(temporaries(dir.path()), left);
}

}  // namespace
}  // namespace brimlet::test
