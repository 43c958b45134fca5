// Cases of Windows itself, run against brimlet.exe under Wine (preset wine) and nowhere else,
// with the Windows helper doing what only a Windows program can: attributes, a file held
// without sharing, the search as Windows sees it, Ctrl-C pressed as the console does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "oracles.h"
#include "prerequisites.h"
#include "report.h"
#include "scene.h"
#include "target.h"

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

// What Windows gives a process that Ctrl-C ended.
constexpr unsigned long STATUS_CONTROL_C_EXIT = 0xC000013A;

TEST(WindowsProgram, CtrlCRemovesTheOutputBeingWrittenAndEndsWithStatusControlCExit) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  // Wine delivers SIGINT as the console's Ctrl-C event, and passes on the low byte of the status
  // the process ends with: STATUS_CONTROL_C_EXIT, as Windows gives.
  RunOptions interrupt;
  interrupt.signal = SIGINT;
  interrupt.signal_after_lines = 2;
  TempDir dir;
  const Scene scene = long_batch(dir.path(), 40);
  const RunResult r = run_brimlet(scene.dir(), interrupt);
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_code, static_cast<int>(STATUS_CONTROL_C_EXIT & 0xFF));
  EXPECT_EQ(temporary_files_left(scene.dir()), std::vector<fs::path>{});
  scene.expect_cut_short(r, true);
}

// The same as a Windows parent sees it: the helper starts brimlet, presses Ctrl-C in it as the
// console does, and reads its exit code.
TEST(WindowsProgram, AWindowsParentReadsStatusControlCExit) {
  SKIP_UNLESS(WINDOWS_PROGRAM);
  TempDir dir;
  const Scene scene = long_batch(dir.path(), 40);
  std::string program = "Z:" + brimlet_binary();  // Wine's drive Z: is the root
  std::replace(program.begin(), program.end(), '/', '\\');
  const RunResult r = run_command(helper_command({"interrupt", "2", program}), scene.dir());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  char status[32];
  std::snprintf(status, sizeof status, "exit %08lx\n", STATUS_CONTROL_C_EXIT);
  const std::size_t at = r.out.rfind("exit ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), status);
  EXPECT_EQ(temporary_files_left(scene.dir()), std::vector<fs::path>{});
  RunResult brimlet = r;  // what brimlet itself printed, before the helper's line
  brimlet.out.erase(at);
  scene.expect_cut_short(brimlet, true);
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
