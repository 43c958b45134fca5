// brimlet-image as a user runs it: the .uf2 or .hex it writes for a stream the players' own tests
// never build, with the rate taken from the recording beside it, run in the board's simulator
// (a Pico's booted as its boot ROM boots it: the boot block first, its CRC checked), must spell
// the stream on its beat; a Makefile build of the same stream and rate must change the pin at the
// same intervals; and bad input must give a clear message and no file.
#include <gtest/gtest.h>

#include <iostream>

#include "player_support.h"
#include "wav.h"

namespace brimlet::player_test {
namespace {

using test::TempDir;

const test::Prerequisite IMAGES("IMAGES", [] {
  for (const char* name : {"uno.hex", "mega.hex", "attiny85.hex", "pico.uf2"}) {
    if (!fs::exists(fs::path(BRIMLET_IMAGES_DIR) / name)) {
      return std::string("no prebuilt ") + name + " in " BRIMLET_IMAGES_DIR +
             test::installed_by("gcc-avr avr-libc gcc-arm-none-eabi libnewlib-arm-none-eabi", "package", true);
    }
  }
  return std::string();
});

std::string ending(const Board& b) { return b.player == "rp2040" ? ".uf2" : ".hex"; }

// Records from a generator of its own (not the players' tests' seed), levels and lengths both
// varied, so that a block or stream misplaced by the writer plays something else.
Bytes fresh_stream(std::size_t bytes, std::uint32_t seed, std::uint8_t max_length) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  std::uint32_t x = seed;
  while (records.size() * 2 + 2 < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    records.emplace_back(x & 1 ? 0x80 : 0x00, static_cast<std::uint8_t>(1 + (x >> 8) % max_length));
  }
  return stream_of(records);
}

CommandResult image(const std::vector<std::string>& args, const fs::path& from) {
  std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", from.string(),
                                   BRIMLET_IMAGE_BINARY, "--data", fs::path(BRIMLET_IMAGES_DIR).parent_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

struct WrittenCase {
  std::string name, board;
  unsigned rate;          // the stream's rate: bytes a second of the recording beside it
  int channels, bits;     // the recording's
  std::size_t bytes;      // of stream
  std::uint8_t max_length;
};

std::ostream& operator<<(std::ostream& os, const WrittenCase& c) { return os << c.name; }

class ImageCommand : public testing::TestWithParam<WrittenCase> {};

TEST_P(ImageCommand, TheWrittenImagePlaysTheStreamOnItsBeat) {
  const WrittenCase& c = GetParam();
  const Board& b = board(c.board);
  SKIP_UNLESS(IMAGES);
  SKIP_UNLESS(simulator_of(b));
  TempDir dir;
  const Bytes stream = fresh_stream(c.bytes, 0x9E3779B9u ^ c.rate, c.max_length);
  test::write_file(dir / "SONG.BIT", stream);
  // The recording it came from, whose header alone gives the rate: samples a second times bytes
  // a frame, which is what brimlet took as its samples.
  const int frame = c.channels * c.bits / 8;
  Bytes wav = companion::canonical_header(static_cast<int>(c.rate) / frame, c.channels, c.bits, 64);
  wav.resize(wav.size() + 64, 0x80);
  test::write_file(dir / "song.wav", wav);

  const CommandResult written = image({"--board", b.board, "SONG.BIT"}, dir.path());
  ASSERT_EQ(written.status, 0) << written.out;
  const fs::path file = dir / ("SONG" + ending(b));
  ASSERT_TRUE(fs::exists(file)) << written.out;
  EXPECT_NE(written.out.find("at " + std::to_string(c.rate) + " Hz"), std::string::npos) << written.out;
  EXPECT_NE(written.out.find(b.player == "rp2040" ? "RPI-RP2" : "avrdude"), std::string::npos) << written.out;

  const std::uint64_t period = period_cycles(b, c.rate);
  const std::vector<LevelRun> runs = decode_stream(stream);
  const Trace trace = simulate_file(b, file, period, run_budget(b, total_samples(runs), period));
  const PinCheck check = players::check_pin(trace, runs, period, limits(b));
  EXPECT_TRUE(check.faults.empty()) << check.summary();
  std::cout << c.name << ": " << runs.size() << " runs at " << c.rate << " Hz, " << period << " cycles a sample; "
            << check.summary() << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ImageCommand,
    testing::Values(WrittenCase{"uno", "uno", 22050, 1, 8, 3000, 9},
                    // Beyond 64 KB: the hex's extended address records, and the far reads.
                    WrittenCase{"mega_beyond_64k", "mega", 100000, 1, 8, 90000, 3},
                    WrittenCase{"attiny85", "attiny85", 16000, 1, 8, 2000, 6},
                    // A stereo 16-bit recording: the stream's rate is its bytes a second.
                    WrittenCase{"pico_stereo_16_bit", "pico", 32000, 2, 16, 6000, 5},
                    WrittenCase{"pico_top_rate", "pico", 125000, 1, 8, 4000, 2}),
    [](const testing::TestParamInfo<WrittenCase>& param) { return param.param.name; });

class ImageAgainstBuild : public testing::TestWithParam<std::string> {};

// The same stream and rate by both roads: a Makefile build and a written image change the pin at
// the same intervals, each on its beat.
TEST_P(ImageAgainstBuild, SameIntervalsBetweenChanges) {
  const Board& b = board(GetParam());
  SKIP_UNLESS(IMAGES);
  SKIP_UNLESS(toolchain_of(b));
  SKIP_UNLESS(simulator_of(b));
  TempDir dir;
  const unsigned rate = 44100;
  const Bytes stream = fresh_stream(1500, 77, 4);
  test::write_file(dir / "SONG.BIT", stream);
  const CommandResult built = build_player(b, dir.path(), dir / "SONG.BIT", rate);
  ASSERT_EQ(built.status, 0) << built.out;
  const CommandResult written = image({"--board", b.board, "--rate", std::to_string(rate), "SONG.BIT"}, dir.path());
  ASSERT_EQ(written.status, 0) << written.out;

  const std::uint64_t period = period_cycles(b, rate);
  const std::vector<LevelRun> runs = decode_stream(stream);
  const std::uint64_t budget = run_budget(b, total_samples(runs), period);
  const Trace from_make = simulate(b, dir.path(), period, budget);
  const Trace from_image = simulate_file(b, dir / ("SONG" + ending(b)), period, budget);
  for (const Trace* t : {&from_make, &from_image}) {
    const PinCheck check = players::check_pin(*t, runs, period, limits(b));
    EXPECT_TRUE(check.faults.empty()) << check.summary();
  }
  ASSERT_EQ(from_make.edges.size(), from_image.edges.size());
  std::uint64_t worst = 0;
  for (std::size_t i = 1; i < from_make.edges.size(); ++i) {
    const auto a = static_cast<std::int64_t>(from_make.edges[i].cycle - from_make.edges[i - 1].cycle);
    const auto w = static_cast<std::int64_t>(from_image.edges[i].cycle - from_image.edges[i - 1].cycle);
    worst = std::max<std::uint64_t>(worst, static_cast<std::uint64_t>(a > w ? a - w : w - a));
    EXPECT_EQ(from_make.edges[i].level, from_image.edges[i].level);
  }
  EXPECT_LE(worst, limits(b).edge_slack);
  std::cout << b.board << ": " << from_make.edges.size() << " changes; intervals differ by at most " << worst
            << " cycles\n";
}

INSTANTIATE_TEST_SUITE_P(Boards, ImageAgainstBuild, testing::Values("uno", "mega", "attiny85", "pico"));

// Each refusal says why on standard error, exits 1 (the input) or 2 (the command line), and
// leaves no file.
TEST(ImageCommandRefuses, BadInputGetsAClearMessageAndNoFile) {
  SKIP_UNLESS(IMAGES);
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream_of({{0x80, 3}, {0x00, 2}}));
  test::write_file(dir / "ODD.BIT", {0x80, 0x03, 0x00});
  test::write_file(dir / "NOEND.BIT", stream_of({{0x80, 3}, {0x00, 2}}, false));
  test::write_file(dir / "LEVEL.BIT", {0x80, 0x03, 0x41, 0x02, 0xFF, 0xFF});
  test::write_file(dir / "LARGE.BIT", filler(board("attiny85").stream_room + 2));
  // A stream beside a "recording" that is not one: its rate cannot be taken.
  test::write_file(dir / "JUNK.BIT", stream_of({{0x80, 3}}));
  test::write_file(dir / "junk.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
  // A data folder with the table but no images.
  fs::create_directory(dir / "bare");
  fs::copy_file(BRIMLET_PLAYERS_DIR "/common/boards.tsv", dir / "bare" / "boards.tsv");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
    const char* file;  // that must not be there afterwards
  } cases[] = {
      {{"--board", "uno", "--rate", "8000", "ODD.BIT"}, 1, "ODD.BIT: not a BIT stream: at byte 2", "ODD.hex"},
      {{"--board", "uno", "--rate", "8000", "NOEND.BIT"}, 1, "NOEND.BIT: not a BIT stream: at byte 4", "NOEND.hex"},
      {{"--board", "pico", "--rate", "8000", "LEVEL.BIT"}, 1, "LEVEL.BIT: not a BIT stream: at byte 2", "LEVEL.uf2"},
      {{"--board", "uno", "--rate", "300000", "SONG.BIT"}, 1,
       "SONG.BIT: the uno's player cannot play 300000 Hz: 300000 Hz leaves 53 cycles a sample; the player needs at least 64",
       "SONG.hex"},
      {{"--board", "pico", "--rate", "7", "SONG.BIT"}, 1, "SONG.BIT: the pico's player cannot play 7 Hz: 7 Hz is below what the PWM can count at 125 MHz",
       "SONG.uf2"},
      {{"--board", "attiny85", "--rate", "8000", "LARGE.BIT"}, 1,
       "LARGE.BIT: the stream is 7840 bytes, too large for the attiny85: it has room for a stream of 7838 bytes", "LARGE.hex"},
      {{"--board", "nano", "--rate", "8000", "SONG.BIT"}, 2,
       "no board 'nano' in the boards table (it has uno, mega, attiny85 and pico)", "SONG.hex"},
      {{"--board", "uno", "SONG.BIT"}, 2, "SONG.BIT: no recording beside it to take the rate from: give --rate",
       "SONG.hex"},
      {{"--board", "uno", "JUNK.BIT"}, 2, "JUNK.BIT: junk.wav: its rate cannot be read", "JUNK.hex"},
      {{"--board", "uno", "--rate", "fast", "SONG.BIT"}, 2, "--rate takes the stream's sample rate in Hz", "SONG.hex"},
      {{"--board", "uno", "--rate", "8000", "-o", "SONG.uf2", "SONG.BIT"}, 2,
       "the uno takes a .hex file: name the output SONG.hex", "SONG.uf2"},
      {{"--rate", "8000", "SONG.BIT"}, 2, "give the board: --board NAME", "SONG.hex"},
      {{"--board", "uno", "--rate", "8000"}, 2, "no stream given", "SONG.hex"},
      {{"--board", "uno", "--rate", "8000", "NONE.BIT"}, 1, "NONE.BIT:", "NONE.hex"},
      {{"--data", (dir / "bare").string(), "--board", "uno", "--rate", "8000", "SONG.BIT"}, 1,
       "no prebuilt player for the uno", "SONG.hex"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const CommandResult run = image(c.args, dir.path());
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_NE(run.out.find(std::string("brimlet-image: ") + c.says), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(dir / c.file)) << c.file << " was written";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.size() < 4 || (name.compare(name.size() - 4, 4, ".hex") != 0 &&
                                      name.compare(name.size() - 4, 4, ".uf2") != 0))
          << name << " was left behind";
    }
  }
}

// An output is never written over without --force, and --force replaces it whole.
TEST(ImageCommandRefuses, AnExistingOutputNeedsForce) {
  SKIP_UNLESS(IMAGES);
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream_of({{0x80, 3}, {0x00, 2}}));
  test::write_file(dir / "SONG.hex", {'k', 'e', 'e', 'p'});
  const CommandResult kept = image({"--board", "uno", "--rate", "8000", "SONG.BIT"}, dir.path());
  EXPECT_EQ(kept.status, 1) << kept.out;
  EXPECT_NE(kept.out.find("not written to SONG.hex: it exists; --force replaces it"), std::string::npos) << kept.out;
  EXPECT_EQ(test::read_file(dir / "SONG.hex"), (Bytes{'k', 'e', 'e', 'p'}));
  const CommandResult forced = image({"--board", "uno", "--rate", "8000", "--force", "SONG.BIT"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.out;
  const Bytes hex = test::read_file(dir / "SONG.hex");
  ASSERT_GT(hex.size(), 12u);
  EXPECT_EQ(std::string(hex.end() - 13, hex.end()), ":00000001FF\r\n");
}

TEST(ImageCommandRefuses, HelpAndVersion) {
  const CommandResult help = run_command({BRIMLET_IMAGE_BINARY, "--help"}, false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: brimlet-image --board NAME"), std::string::npos) << help.out;
  const CommandResult version = run_command({BRIMLET_IMAGE_BINARY, "--version"}, false);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("brimlet-image ", 0), 0u) << version.out;
  const CommandResult unknown = run_command({BRIMLET_IMAGE_BINARY, "--loud"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("unknown option '--loud'"), std::string::npos) << unknown.out;
}

}  // namespace
}  // namespace brimlet::player_test
