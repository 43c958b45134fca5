// brimlet-preview's rate for recordings of more than a byte a frame, its warning, and its standard
// streams: a stream from standard input (-), a preview to standard output (-o -).
#include <gtest/gtest.h>

#include <cstring>

#include "files.h"
#include "prerequisites.h"
#include "run.h"

namespace brimlet::test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + k))) << (8 * k);
  return v;
}

// A recording of `frames` frames at 8,000 Hz, `channels` x `bytes` a frame, as brimlet sees it.
Bytes recording(std::uint16_t channels, std::uint16_t bytes, std::size_t frames) {
  Bytes samples;
  for (std::size_t n = 0; n < frames * channels * bytes; ++n) samples.push_back(static_cast<std::uint8_t>(n * 37 % 251 + 1));
  Bytes w = wav(samples);
  const auto frame = static_cast<std::uint16_t>(channels * bytes);
  auto put = [&](std::size_t at, std::uint32_t v, int size) {
    for (int k = 0; k < size; ++k) w[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(22, channels, 2);
  put(28, 8000u * frame, 4);
  put(32, frame, 2);
  put(34, 8u * bytes, 2);
  return w;
}

TEST(PreviewRate, IsTheByteRateForFramesOfMoreThanOneByteAndSaysWhy) {
  SKIP_UNLESS(PREVIEW);
  const struct {
    const char* what;
    std::uint16_t channels, bytes;
    std::uint32_t rate;
    std::string reason;  // empty: none given
  } rows[] = {
      {"8-bit mono", 1, 1, 8000, ""},
      {"8-bit stereo", 2, 1, 16000, "16,000 Hz, the byte rate of rec.wav (8,000 frames a second of 2 bytes): brimlet took every byte as a sample"},
      {"16-bit mono", 1, 2, 16000, "(8,000 frames a second of 2 bytes)"},
      {"16-bit stereo", 2, 2, 32000, "32,000 Hz, the byte rate of rec.wav (8,000 frames a second of 4 bytes)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    // Two seconds of recording, whatever its frame: the preview must last two seconds too.
    write_file(dir / "rec.wav", recording(row.channels, row.bytes, 16000));
    ASSERT_EQ(run_brimlet(dir.path()).exit_code, 0);
    const RunResult r = run_command({preview_binary(), "-o", "-", "REC.BIT"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(u32(r.out, 24), row.rate);
    EXPECT_TRUE(contains(r.err, "2.00 s of 2.00 s recorded")) << r.err;
    const std::string last = split_lines(r.err).back();
    if (row.reason.empty()) EXPECT_FALSE(contains(last, "byte rate")) << last;
    else EXPECT_TRUE(contains(last, row.reason)) << last;
    // Only the stream, nothing beside it: -o - is standard output, not a file named "-".
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"REC.BIT", "rec.wav"}));
  }
}

TEST(PreviewWarning, NamesTheBrimletPrepareLineUnderANewName) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  fs::create_directory(dir / "my songs");
  write_file(dir / "my songs" / "rec.wav", recording(2, 2, 800));
  ASSERT_EQ(run_brimlet(dir / "my songs").exit_code, 0);
  const RunResult r = run_command({preview_binary(), "-o", "p.wav", "my songs/REC.BIT"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Make one that suits it, under a new name, with: brimlet-prepare -o "
                              "'my songs/rec-prepared.wav' 'my songs/rec.wav'\n")) << r.err;
  EXPECT_FALSE(contains(r.err, "mv ")) << r.err;
}

TEST(PreviewStreams, ReadsAStreamFromStandardInputAtTheRateGiven) {
  SKIP_UNLESS(PREVIEW);
  TempDir dir;
  const Bytes stream = {0x00, 0x02, 0x80, 0x03, 0xFF, 0xFF};
  write_file(dir / "in.BIT", stream);
  const RunResult piped = run_command({"sh", "-c", "\"$0\" -r 4000 - < in.BIT", preview_binary()}, dir.path());
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "standard input: 2 runs, 0.00 s played, time recorded unknown (0 runs of 255 may have been longer), 4,000 Hz\n");
  const RunResult named = run_command({preview_binary(), "-r", "4000", "in.BIT"}, dir.path());
  EXPECT_EQ(piped.out, named.out);
  EXPECT_EQ(u32(piped.out, 24), 4000u);
  // Without --rate there is no folder to find a recording in.
  const RunResult no_rate = run_command({"sh", "-c", "\"$0\" - < in.BIT", preview_binary()}, dir.path());
  EXPECT_EQ(no_rate.exit_code, 1);
  EXPECT_TRUE(contains(no_rate.err, "standard input: no sample rate: a stream on standard input has no recording beside it; give the rate with --rate HZ")) << no_rate.err;
  EXPECT_EQ(no_rate.out, "");
  // Not a stream: refused by the same checks as a file.
  const RunResult bad = run_command({"sh", "-c", "printf 'xyz' | \"$0\" -r 4000 -", preview_binary()}, dir.path());
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(contains(bad.err, "standard input: not a BIT stream: ")) << bad.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.BIT"});
}

}  // namespace
}  // namespace brimlet::test
