// A stream's preview (brimlet-preview) and each player's pin, simulated, must spell the same
// runs: the same levels for the same numbers of samples. The preview is read through sox as
// signed 16-bit mono, a sample's sign giving its level; the pin's runs are counted in beats.
#include <gtest/gtest.h>

#include "player_support.h"

namespace brimlet::player_test {
namespace {

using test::TempDir;

// One stream to play on one board at one rate. A non-empty example names a shared file and is
// used; only when it is empty are the bytes in stream written instead, so the rows below fill one
// and leave the other empty.
struct AgreementCase {
  std::string name;
  std::string board;
  unsigned rate;
  std::string example;
  Bytes stream;
};

// GoogleTest prints a failing case's parameter through this operator, so a report shows the name
// rather than the stream's bytes.
std::ostream& operator<<(std::ostream& os, const AgreementCase& c) { return os << c.name; }

// Takes the samples two bytes at a time, low byte first, which is the order sox is told to write
// with -L. A lone last byte is left unread, and empty input gives no runs.
std::vector<LevelRun> preview_runs(const std::string& raw) {
  std::vector<LevelRun> runs;
  for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
    // Each byte goes through unsigned char first, since a plain char may be signed and a low byte
    // of 0x80 would then spread its sign over the high byte. Bytes 0x34, 0x12 give 0x34 | 0x1200,
    // which is 4660.
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(raw[at]) |
                                                                      static_cast<unsigned char>(raw[at + 1]) << 8));
    if (value == 0) throw std::runtime_error("preview sample " + std::to_string(at / 2) + " is at neither level");
    add_run(runs, value > 0 ? 1 : 0, 1);
  }
  return runs;
}

class PreviewAgreesWithPlayer : public testing::TestWithParam<AgreementCase> {};

// The preview has to be read before the player is simulated, because the number of samples heard
// sets how long the simulation may run. Both sides are made from the same SONG.BIT at the same
// rate.
TEST_P(PreviewAgreesWithPlayer, SameRunsOfLevels) {
  const AgreementCase& c = GetParam();
  const Board& b = board(c.board);
  SKIP_UNLESS(test::PREVIEW);
  SKIP_UNLESS(toolchain_of(b));
  SKIP_UNLESS(simulator_of(b));
  SKIP_UNLESS(test::SOX) << ", which reads the preview";
  TempDir dir;
  test::write_file(dir / "SONG.BIT", c.example.empty() ? c.stream : example(c.example));

  CommandResult preview = run_command({test::preview_binary(), "--rate", std::to_string(c.rate), "-o",
                                       (dir / "preview.wav").string(), (dir / "SONG.BIT").string()});
  ASSERT_EQ(preview.status, 0) << preview.out;
  // The format options fix exactly the bytes preview_runs decodes. No output rate is given, so sox
  // does not resample and the sample counts stay those of the preview.
  CommandResult raw = run_command(
      {"sox", (dir / "preview.wav").string(), "-t", "raw", "-e", "signed", "-b", "16", "-L", "-c", "1", "-"}, false);
  ASSERT_EQ(raw.status, 0);
  const std::vector<LevelRun> heard = preview_runs(raw.out);

  CommandResult build = build_player(b, dir.path(), dir / "SONG.BIT", c.rate);
  ASSERT_EQ(build.status, 0) << build.out;
  // The same period goes to the simulation and to pin_runs; a different one there would turn the
  // pin's times into the wrong number of beats.
  const std::uint64_t period = period_cycles(b, c.rate);
  const Trace trace = simulate(b, dir.path(), period, run_budget(b, total_samples(heard), period));
  // Runs are compared only after the player has finished by itself, as a trace cut off by the
  // budget would differ merely in its last runs.
  ASSERT_EQ(trace.how, "done");

  EXPECT_EQ(players::pin_runs(trace, period), heard);
}

const Bytes kStartsLow = stream_of({{0x00, 9}, {0x80, 1}, {0x00, 1}});
// The first two records hold the same value, so they must sound as one run of 510 samples with no
// break where the records meet.
const Bytes kRecordsOf255 = stream_of({{0x80, 255}, {0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 1}});

// The rows fill AgreementCase by position. The last argument turns each name into a test name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Streams, PreviewAgreesWithPlayer,
    testing::Values(AgreementCase{"speech", "mega", 11025, "SPEECH.BIT", {}},
                    AgreementCase{"voice22k", "mega", 22050, "VOICE22K.BIT", {}},
                    AgreementCase{"stereo", "mega", 16000, "STEREO.BIT", {}},
                    AgreementCase{"stereo_on_uno", "uno", 16000, "STEREO.BIT", {}},
                    AgreementCase{"bare_end_marker", "mega", 11025, "", {0xFF, 0xFF}},
                    AgreementCase{"starts_low", "mega", 8000, "", kStartsLow},
                    AgreementCase{"records_of_255", "mega", 22050, "", kRecordsOf255},
                    AgreementCase{"attiny85_starts_low", "attiny85", 8000, "", kStartsLow},
                    AgreementCase{"attiny85_records_of_255", "attiny85", 22050, "", kRecordsOf255},
                    AgreementCase{"pico_speech", "pico", 11025, "SPEECH.BIT", {}},
                    AgreementCase{"pico_voice22k", "pico", 22050, "VOICE22K.BIT", {}},
                    AgreementCase{"pico_starts_low", "pico", 8000, "", kStartsLow},
                    AgreementCase{"pico_records_of_255", "pico", 22050, "", kRecordsOf255}),
    [](const testing::TestParamInfo<AgreementCase>& param) { return param.param.name; });

}  // namespace
}  // namespace brimlet::player_test
