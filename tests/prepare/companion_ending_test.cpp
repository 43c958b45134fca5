// How a run of brimlet-preview or brimlet-prepare ends: a signal that ends it leaves no output
// behind, as brimlet's clean-up does; one ignored by whoever started it (nohup) stays ignored;
// a preview piped into `head -c1` ends quietly by SIGPIPE; and an output name as long as a
// directory entry's is written whole, its temporary name being short whatever the output's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "files.h"
#include "prepare_prerequisites.h"
#include "prerequisites.h"
#include "run.h"

namespace brimlet::test {
namespace {

// A stream of `records` records of 255 samples each, alternating levels, with its end marker.
Bytes stream_of_records(std::size_t records) {
  Bytes s;
  for (std::size_t k = 0; k < records; ++k) {
    s.push_back(k % 2 == 0 ? 0x80 : 0x00);
    s.push_back(255);
  }
  s.push_back(0xFF);
  s.push_back(0xFF);
  return s;
}

// A second of a 440 Hz square tone at 8,000 Hz, 8-bit mono: a recording brimlet-prepare reads.
Bytes recording() {
  Bytes samples;
  for (int n = 0; n < 8000; ++n) samples.push_back(n / 9 % 2 == 0 ? 0xC0 : 0x40);
  return wav(samples);
}

struct Companion {
  const char* name;
  std::string (*binary)();
  const char* input;            // written into the scratch folder by `make_input`
  Bytes (*make_input)();
  std::vector<std::string> args;  // before "-o OUTPUT INPUT"
};

std::string the_preview() { return preview_binary(); }
Bytes a_stream() { return stream_of_records(400); }

const Companion COMPANIONS[] = {
    {"brimlet-preview", the_preview, "A.BIT", a_stream, {"-r", "8000", "-f"}},
    {"brimlet-prepare", prepare_binary, "tone.wav", recording, {"-f"}},
};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_companion(const Companion& c, const fs::path& dir, const std::string& output, RunOptions options = {}) {
  options.program = c.binary();
  options.args = c.args;
  for (const std::string& a : {std::string("-o"), output, std::string(c.input)}) options.args.push_back(a);
  return run_brimlet(dir, options);
}

TEST(CompanionEnding, ASignalAtTheOutputsFirstWriteLeavesNothingBehindAndEndsByIt) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(FAULT_INJECTION);
  SKIP_UNLESS(PRLIMIT);
  // Beyond the three the companions once cleaned up on, two that brimlet's clean-up covers too.
  for (const Companion& c : COMPANIONS) {
    for (const int sig : {SIGQUIT, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(sig));
      TempDir dir;
      write_file(dir / c.input, c.make_input());
      // An earlier output, which a run that did not finish must leave as it was.
      write_file(dir / "out.wav", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
      RunOptions options = with_fault("posix/io/rw/write", 1, "signal=" + std::to_string(sig));
      options.wrapper.insert(options.wrapper.begin(), {"prlimit", "--core=0"});
      const RunResult r = run_companion(c, dir.path(), "out.wav", options);
      EXPECT_EQ(r.term_signal, sig) << "exit status " << r.exit_code << ": " << r.err;
      EXPECT_EQ(list_dir(dir.path()), sorted({c.input, "out.wav"}));
      EXPECT_EQ(read_text(dir / "out.wav"), "earlier");
    }
  }
}

TEST(CompanionEnding, UnderNohupAHangUpLeavesTheRunGoingToACompleteOutput) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(PREPARE);
  SKIP_UNLESS(FAULT_INJECTION);
  for (const Companion& c : COMPANIONS) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / c.input, c.make_input());
    const RunResult plain = run_companion(c, dir.path(), "plain.wav");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    RunOptions options = with_fault("posix/io/rw/write", 1, "signal=" + std::to_string(SIGHUP));
    options.wrapper.insert(options.wrapper.begin(), "nohup");
    const RunResult hung_up = run_companion(c, dir.path(), "hung-up.wav", options);
    EXPECT_EQ(hung_up.exit_code, 0) << "signal " << hung_up.term_signal << ": " << hung_up.err;
    EXPECT_EQ(read_file(dir / "hung-up.wav"), read_file(dir / "plain.wav"));
    EXPECT_EQ(list_dir(dir.path()), sorted({c.input, "hung-up.wav", "plain.wav"}));
  }
}

TEST(CompanionEnding, APreviewPipedIntoHeadEndsQuietlyBySigpipe) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  // Far more than a pipe holds, so that the preview is still writing when head has gone.
  write_file(dir / "A.BIT", stream_of_records(4000));
  const std::string script = "(\"$0\" -r 8000 -o - A.BIT 2>err; echo $? >status) | head -c1 >/dev/null";
  const RunResult r = run_command({"sh", "-c", script, preview_binary()}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(dir / "status"), std::to_string(128 + SIGPIPE) + "\n");
  EXPECT_EQ(read_text(dir / "err"), "");
}

TEST(CompanionEnding, AnOutputNameAsLongAsADirectoryEntrysIsWrittenWhole) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(PREPARE);
  const std::string longest = std::string(251, 'n') + ".wav";  // 255 bytes, the most a name holds here
  for (const Companion& c : COMPANIONS) {
    for (const std::string& name : {longest.substr(1), longest}) {
      SCOPED_TRACE(std::string(c.name) + ", a name of " + std::to_string(name.size()) + " bytes");
      TempDir dir;
      write_file(dir / c.input, c.make_input());
      const RunResult plain = run_companion(c, dir.path(), "plain.wav");
      ASSERT_EQ(plain.exit_code, 0) << plain.err;
      const RunResult r = run_companion(c, dir.path(), name);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(read_file(dir / name), read_file(dir / "plain.wav"));
      EXPECT_EQ(list_dir(dir.path()).size(), 3u);
    }
  }
}

// --force replaces an output as brimlet does, keeping its permission bits; a write past the
// file-size limit (ulimit -f) is a failure in the system's words, leaving the earlier output.
TEST(CompanionEnding, AReplacedOutputKeepsItsModeAndAFileSizeLimitIsAFailure) {
  SKIP_UNLESS(PREVIEW);
  SKIP_UNLESS(PREPARE);
  for (const Companion& c : COMPANIONS) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / c.input, c.make_input());
    write_file(dir / "out.wav", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    ASSERT_EQ(chmod((dir / "out.wav").c_str(), 0640), 0);
    const RunResult r = run_companion(c, dir.path(), "out.wav");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(read_text(dir / "out.wav"), "earlier");

    if (!FILE_SIZE_LIMIT.met()) continue;
    write_file(dir / "out.wav", {'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    RunOptions options;
    options.wrapper = {"prlimit", "--fsize=1000"};
    const RunResult limited = run_companion(c, dir.path(), "out.wav", options);
    EXPECT_EQ(limited.term_signal, 0);
    EXPECT_EQ(limited.exit_code, 1) << limited.err;
    EXPECT_TRUE(limited.err.find("out.wav: File too large") != std::string::npos) << limited.err;
    EXPECT_EQ(list_dir(dir.path()), sorted({c.input, "out.wav"}));
    EXPECT_EQ(read_text(dir / "out.wav"), "earlier");
  }
}

}  // namespace
}  // namespace brimlet::test
