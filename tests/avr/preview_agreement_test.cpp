// A stream's preview (brimlet-preview) and the AVR player's pin, simulated, must spell the same
// runs: the same levels for the same numbers of samples. The preview is read through sox as
// signed 16-bit mono, a sample's sign giving its level; the pin's runs are counted in beats.
#include <gtest/gtest.h>

#include "player_support.h"

namespace brimlet::avr_test {
namespace {

using test::TempDir;

// An empty example means that stream is written out as the input; otherwise the bundled file is
// used and stream is ignored. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct AgreementCase {
  std::string name;
  unsigned rate;
  std::string example;
  Bytes stream;
};

std::ostream& operator<<(std::ostream& os, const AgreementCase& c) { return os << c.name; }

// Takes two bytes a sample, low byte first, and hands add_run one sample at a time. A lone last
// byte is ignored.
std::vector<LevelRun> preview_runs(const std::string& raw) {
  std::vector<LevelRun> runs;
  for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
    // Without the unsigned casts a low byte of 0x80 or more could sign-extend and overwrite the
    // high one. Bytes 0x00 0x80 give 0x8000, which is -32768 and so level 0.
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(raw[at]) |
                                                                      static_cast<unsigned char>(raw[at + 1]) << 8));
    // Zero has no sign to take a level from, so it fails the test rather than counting as low.
    if (value == 0) throw std::runtime_error("preview sample " + std::to_string(at / 2) + " is at neither level");
    add_run(runs, value > 0 ? 1 : 0, 1);
  }
  return runs;
}

class PreviewAgreesWithPlayer : public testing::TestWithParam<AgreementCase> {};

TEST_P(PreviewAgreesWithPlayer, SameRunsOfLevels) {
  const std::string missing = missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!test::have_program("sox")) GTEST_SKIP() << "sox is not installed (Debian's sox reads the preview)";
  const AgreementCase& c = GetParam();
  TempDir dir;
  test::write_file(dir / "SONG.BIT", c.example.empty() ? c.stream : example(c.example));

  CommandResult preview = run_command({BRIMLET_PREVIEW, "--rate", std::to_string(c.rate), "-o",
                                       (dir / "preview.wav").string(), (dir / "SONG.BIT").string()});
  ASSERT_EQ(preview.status, 0) << preview.out;
  // Raw output has no header to skip, and -L fixes the byte order preview_runs reads.
  CommandResult raw = run_command(
      {"sox", (dir / "preview.wav").string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", "-c", "1", "-"}, false);
  ASSERT_EQ(raw.status, 0);
  const std::vector<LevelRun> heard = preview_runs(raw.out);

  CommandResult build = build_player(dir.path(), dir / "SONG.BIT", c.rate, "atmega2560");
  ASSERT_EQ(build.status, 0) << build.out;
  const std::uint64_t period = period_cycles(c.rate);
  // The cycle limit comes from the preview's length: 1021 samples at 726 cycles give 1023 * 726 +
  // 1000000 = 1742698. A preview much too short can therefore fail at the "done" check, before the
  // runs are compared.
  const Trace trace = simulate(dir / "player.elf", "atmega2560", (total_samples(heard) + 2) * period + 1000000);
  ASSERT_EQ(trace.how, "done");

  EXPECT_EQ(pin_runs(trace, period), heard);
}

// In starts_low no pin change marks the first run; in records_of_255 the first two records hold
// one level for 510 samples.
INSTANTIATE_TEST_SUITE_P(
    Streams, PreviewAgreesWithPlayer,
    testing::Values(AgreementCase{"speech", 11025, "SPEECH.BIT", {}}, AgreementCase{"voice22k", 22050, "VOICE22K.BIT", {}},
                    AgreementCase{"stereo", 16000, "STEREO.BIT", {}},
                    AgreementCase{"bare_end_marker", 11025, "", {0xFF, 0xFF}},
                    AgreementCase{"starts_low", 8000, "", stream_of({{0x00, 9}, {0x80, 1}, {0x00, 1}})},
                    AgreementCase{"records_of_255", 22050, "",
                                  stream_of({{0x80, 255}, {0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 1}})}),
    [](const testing::TestParamInfo<AgreementCase>& param) { return param.param.name; });

}  // namespace
}  // namespace brimlet::avr_test
