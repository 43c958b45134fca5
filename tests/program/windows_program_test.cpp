// Cases of Windows itself, run against brimlet.exe under Wine (preset wine) and nowhere else,
// with the Windows helper doing what only a Windows program can: attributes, a file held
// without sharing, the search as Windows sees it, an interrupt of a program without a handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "scene.h"

namespace brimlet::test {
namespace {

// The temporary files left in `dir` once Wine is done with a process that ended: they go when
// the wineserver closes the process's last handle, just after the process is gone.
std::vector<fs::path> temporary_files_left(const fs::path& dir) {
  std::vector<fs::path> left;
  for (int k = 0; k < 300; ++k) {
    left.clear();
    for (const auto& e : fs::directory_iterator(dir))
      if (is_temporary(e.path().filename().string())) left.push_back(e.path());
    if (left.empty()) break;
    usleep(10000);
  }
  return left;
}

TEST(WindowsProgram, CodePagesAreTheOnesTheTestsAssume) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  // Standard output is a pipe, not a console: the progress line is in the ANSI code page.
  EXPECT_EQ(run_helper(dir.path(), {"codepages"}).out, "1252 0\n");
}

TEST(WindowsProgram, NoAttributeLeavesAnInputOut) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  const struct {
    const char* name;
    std::vector<std::string> flags;
    unsigned long bits;
  } rows[] = {
      {"hidden.wav", {"+h"}, FILE_HIDDEN},
      {"system.wav", {"+s"}, FILE_SYSTEM},
      {"readonly.wav", {"+r"}, FILE_READONLY},
      {"all.wav", {"+h", "+s", "+r"}, FILE_HIDDEN | FILE_SYSTEM | FILE_READONLY},
  };
  TempDir dir;
  Scene scene(dir.path());
  for (const auto& row : rows) scene.input(row.name, small_samples(static_cast<std::uint8_t>(row.bits)));
  for (const auto& row : rows) {
    std::vector<std::string> args = {"attrib", row.name};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    EXPECT_EQ(attributes_after(scene.dir(), args) & row.bits, row.bits) << row.name;
  }
  scene.freeze();
  scene.expect_all_converted(run_brimlet(scene.dir()));
}

TEST(WindowsProgram, InputHeldWithoutSharingIsAccessDenied) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  Scene scene = three_inputs(dir.path());
  const std::string held = scene.order()[1];
  scene.freeze();
  const Background holder(helper_command({"hold", held}), scene.dir());
  ASSERT_EQ(holder.first_line(), "held");
  const RunResult r = run_brimlet(scene.dir());
  expect_report(r, "Access denied", Step::open_input);
  scene.expect_stopped_at(r, held, false);
}

TEST(WindowsProgram, OnlyTheLongNameMakesAnInput) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  Scene scene(dir.path());
  scene.input("real.wav", small_samples(6));
  scene.file("song.wave", wav(small_samples(7)));
  scene.file("x.wavx", wav(small_samples(8)));
  scene.freeze();
  // The trap is real: Windows' own search for "*.WAV" gives both, by their 8.3 short names.
  const std::string matched = run_helper(scene.dir(), {"match", "*.WAV"}).out;
  EXPECT_NE(matched.find("song.wave\n"), std::string::npos) << matched;
  EXPECT_NE(matched.find("x.wavx\n"), std::string::npos) << matched;
  scene.expect_all_converted(run_brimlet(scene.dir()));
}

TEST(WindowsProgram, CtrlCRemovesTheOutputBeingWrittenAndEndsAsWithoutAHandler) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  // Wine delivers SIGINT as the console's Ctrl-C event. What it does to a program without a
  // handler of its own is the status to expect.
  RunOptions interrupt;
  interrupt.signal = SIGINT;
  interrupt.signal_after_lines = 1;
  TempDir probe;
  const RunResult plain = run_command(helper_command({"wait"}), probe.path(), interrupt);
  ASSERT_FALSE(plain.timed_out);
  ASSERT_EQ(plain.out, "ready\n");

  TempDir dir;
  const Scene scene = long_batch(dir.path(), 40);
  interrupt.signal_after_lines = 2;
  const RunResult r = run_brimlet(scene.dir(), interrupt);
  EXPECT_EQ(r.term_signal, plain.term_signal);
  EXPECT_EQ(r.exit_code, plain.exit_code);
  EXPECT_EQ(temporary_files_left(scene.dir()), std::vector<fs::path>{});
  scene.expect_cut_short(r, true);
}

TEST(WindowsProgram, KilledOutrightLeavesNoTemporaryFile) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  // SIGKILL ends the Wine process at once, as TerminateProcess would: no handler runs, and only
  // the delete disposition of the temporary file removes it. The kill comes a little after the
  // second progress line, while an output is being written: the disposition is set just after
  // the file is created, and a kill between the two would leave it. Each input takes brimlet.exe
  // about 10 ms here, so the batch is long enough to outlast the delay many times over.
  TempDir dir;
  const Scene scene = long_batch(dir.path(), 40);
  RunOptions kill;
  kill.signal = SIGKILL;
  kill.signal_after_lines = 2;
  kill.signal_delay_ms = 40;
  const RunResult r = run_brimlet(scene.dir(), kill);
  EXPECT_EQ(r.term_signal, SIGKILL) << "exit status " << r.exit_code;
  // The one thing a kill may leave: an output already complete, caught between clearing its
  // disposition and the move onto its name. Never a partial one.
  for (const fs::path& left : temporary_files_left(scene.dir())) {
    EXPECT_TRUE(same_bytes(read_file(left), scene.expected_stream("batch0.wav"))) << left.filename();
    fs::remove(left);
  }
  scene.expect_cut_short(r, true);
}

}  // namespace
}  // namespace brimlet::test
