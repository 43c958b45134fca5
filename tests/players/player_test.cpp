// Every player, built for real streams and run cycle by cycle in its board's simulator (simavr
// for the AVR chips, rp2040js for the Pico): the pin must spell the stream, each change on its
// beat, and the chip must stop at the end marker. Then what each build promises: the room the
// boards table gives, the rate its timer keeps, and no firmware left behind by a failed build.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "player_support.h"

namespace brimlet::player_test {
namespace {

using test::TempDir;

Bytes repeated(std::pair<std::uint8_t, std::uint8_t> a, std::pair<std::uint8_t, std::uint8_t> b, std::size_t pairs) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  for (std::size_t i = 0; i < pairs; ++i) {
    records.push_back(a);
    records.push_back(b);
  }
  return stream_of(records);
}

// Records with levels and lengths from a fixed pseudo-random sequence, so that a read from the
// wrong place in flash (a far address cut to 16 bits, a stream crossing into the next block of
// flash) plays something else.
Bytes scattered(std::size_t bytes, std::uint8_t max_length) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  std::uint32_t x = 12345;
  while (records.size() * 2 + 2 < bytes) {
    x = x * 1103515245u + 12345u;
    records.emplace_back((x >> 16) & 1 ? 0x80 : 0x00, static_cast<std::uint8_t>(1 + (x >> 20) % max_length));
  }
  return stream_of(records);
}

struct PlayCase {
  std::string name;
  std::string board;
  unsigned rate;
  std::string example;  // a bundled stream, or
  Bytes stream;         // one made here
};

std::ostream& operator<<(std::ostream& os, const PlayCase& c) { return os << c.name; }

std::vector<PlayCase> play_cases() {
  return {
      {"speech", "mega", 11025, "SPEECH.BIT", {}},
      {"voice22k", "mega", 22050, "VOICE22K.BIT", {}},
      // Stereo 8-bit at 8,000 Hz: the converter took it byte by byte, 16,000 bytes a second.
      {"stereo", "mega", 16000, "STEREO.BIT", {}},
      {"stereo_on_uno", "uno", 16000, "STEREO.BIT", {}},
      {"bare_end_marker", "mega", 11025, "", {0xFF, 0xFF}},
      {"single_high_record", "mega", 11025, "", stream_of({{0x80, 5}})},
      {"single_low_record", "mega", 11025, "", stream_of({{0x00, 7}})},
      {"records_of_255", "mega", 22050, "",
       stream_of({{0x80, 255}, {0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 255}, {0x00, 255}})},
      {"many_high_records_of_one", "mega", 44100, "", repeated({0x80, 1}, {0x80, 1}, 1000)},
      {"levels_alternating_at_the_top_rate", "mega", 250000, "", repeated({0x80, 1}, {0x00, 1}, 2000)},
      {"levels_alternating_on_uno", "uno", 250000, "", repeated({0x80, 1}, {0x00, 1}, 2000)},
      {"levels_alternating_with_lengths", "mega", 8000, "", repeated({0x00, 3}, {0x80, 200}, 20)},
      // A count that needs the timer's prescaler (16 MHz / 100 Hz does not fit 16 bits).
      {"slow_rate_with_prescaler", "mega", 100, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 1}})},
      // Beyond 64 KB and 128 KB of flash: only far reads reach the end of it.
      {"stream_beyond_128k", "mega", 100000, "", scattered(150000, 4)},
      {"near_full_uno", "uno", 50000, "", scattered(31000, 3)},
      // No end marker (a conversion cut short): the player's own guard marker ends it.
      {"stream_without_end_marker", "mega", 11025, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 4}}, false)},

      // The ATtiny85 at 8 MHz: 8 KB, an 8-bit timer whose prescaler is a power of two.
      {"attiny85_speech_start", "attiny85", 11025, "", {}},
      {"attiny85_bare_end_marker", "attiny85", 8000, "", {0xFF, 0xFF}},
      {"attiny85_records_of_255", "attiny85", 22050, "", stream_of({{0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 1}})},
      {"attiny85_levels_alternating_at_the_top_rate", "attiny85", 125000, "", repeated({0x80, 1}, {0x00, 1}, 1000)},
      {"attiny85_slow_rate_with_prescaler", "attiny85", 100, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 1}})},
      {"attiny85_near_full", "attiny85", 44100, "", scattered(7800, 3)},
      {"attiny85_stream_without_end_marker", "attiny85", 11025, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 4}}, false)},

      // The Pico at 125 MHz from its crystal: the stream read from flash through XIP.
      {"pico_speech", "pico", 11025, "SPEECH.BIT", {}},
      {"pico_voice22k", "pico", 22050, "VOICE22K.BIT", {}},
      {"pico_stereo", "pico", 16000, "STEREO.BIT", {}},
      {"pico_bare_end_marker", "pico", 11025, "", {0xFF, 0xFF}},
      {"pico_records_of_255", "pico", 22050, "", stream_of({{0x80, 255}, {0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 1}})},
      {"pico_levels_alternating_at_the_top_rate", "pico", 125000, "", repeated({0x80, 1}, {0x00, 1}, 2000)},
      // 125 MHz / 100 Hz needs the PWM's divider (the count does not fit 16 bits).
      {"pico_slow_rate_with_divider", "pico", 100, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 1}})},
      // Far past the first 256 KB of flash, and past the 16 KB cache many times over.
      {"pico_large_stream", "pico", 125000, "", scattered(300000, 2)},
      {"pico_stream_without_end_marker", "pico", 11025, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 4}}, false)},
  };
}

Bytes play_stream(const PlayCase& c) {
  if (!c.example.empty()) return example(c.example);
  if (c.name == "attiny85_speech_start") {
    // The first 7,800 bytes of SPEECH.BIT, closed where a record ends.
    Bytes speech = example("SPEECH.BIT");
    speech.resize(7800);
    speech.push_back(0xFF);
    speech.push_back(0xFF);
    return speech;
  }
  return c.stream;
}

class PlayerPlays : public testing::TestWithParam<PlayCase> {};

TEST_P(PlayerPlays, PinSpellsTheStreamOnTheBeatAndStops) {
  const PlayCase& c = GetParam();
  const Board& b = board(c.board);
  SKIP_UNLESS(toolchain_of(b));
  SKIP_UNLESS(simulator_of(b));
  const Bytes stream = play_stream(c);
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream);

  const std::uint64_t period = period_cycles(b, c.rate);
  CommandResult build = build_player(b, dir.path(), dir / "SONG.BIT", c.rate);
  ASSERT_EQ(build.status, 0) << build.out;
  EXPECT_NE(build.out.find("= " + std::to_string(period) + " cycles"), std::string::npos) << build.out;

  const std::vector<LevelRun> runs = decode_stream(stream);
  const std::uint64_t total = total_samples(runs);
  const Trace trace = simulate(b, dir.path(), period, run_budget(b, total, period));
  const PinCheck check = players::check_pin(trace, runs, period, limits(b));
  EXPECT_TRUE(check.faults.empty()) << check.summary();

  std::cout << c.name << " on " << b.board << " at " << c.rate << " Hz: " << runs.size() << " runs, " << total
            << " samples of " << period << " cycles; " << check.summary() << "\n";
  RecordProperty("worst_edge_cycles", static_cast<int>(check.worst_edge));
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayerPlays, testing::ValuesIn(play_cases()),
                         [](const testing::TestParamInfo<PlayCase>& param) { return param.param.name; });

struct TooLargeCase {
  std::string board;
  std::size_t bytes;
};

std::ostream& operator<<(std::ostream& os, const TooLargeCase& c) { return os << c.board << "_" << c.bytes; }

class PlayerTooLarge : public testing::TestWithParam<TooLargeCase> {};

// The build fails naming both sizes, leaves no firmware behind, and the room it names is the real
// room: a stream of exactly that size builds, one byte more does not.
TEST_P(PlayerTooLarge, FailsWithBothSizesAndTheRoomIsExact) {
  const TooLargeCase& c = GetParam();
  const Board& b = board(c.board);
  SKIP_UNLESS(toolchain_of(b));
  TempDir dir;
  test::write_file(dir / "BIG.BIT", filler(c.bytes));
  CommandResult build = build_player(b, dir.path(), dir / "BIG.BIT", 11025);
  ASSERT_NE(build.status, 0) << build.out;
  for (const std::string& name : outputs(b)) EXPECT_FALSE(fs::exists(dir / name)) << name;
  std::smatch match;
  const std::regex message("is " + std::to_string(c.bytes) + " bytes, too large for the " + b.chip +
                           ": it has room for a stream of ([0-9]+) bytes");
  ASSERT_TRUE(std::regex_search(build.out, match, message)) << build.out;
  const std::size_t room = std::stoul(match[1].str());
  ASSERT_LT(room, c.bytes);

  test::write_file(dir / "FITS.BIT", filler(room));
  CommandResult fits = build_player(b, dir.path(), dir / "FITS.BIT", 11025);
  EXPECT_EQ(fits.status, 0) << fits.out;
  for (const std::string& name : outputs(b)) EXPECT_TRUE(fs::exists(dir / name)) << name;

  test::write_file(dir / "OVER.BIT", filler(room + 1));
  CommandResult over = build_player(b, dir.path(), dir / "OVER.BIT", 11025);
  EXPECT_NE(over.status, 0) << over.out;
  EXPECT_NE(over.out.find("is " + std::to_string(room + 1) + " bytes"), std::string::npos) << over.out;
  EXPECT_NE(over.out.find("room for a stream of " + std::to_string(room) + " bytes"), std::string::npos) << over.out;
  std::cout << b.board << ": room for a stream of " << room << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(Boards, PlayerTooLarge,
                         testing::Values(TooLargeCase{"mega", 300000}, TooLargeCase{"uno", 40000},
                                         TooLargeCase{"uno", 70000}, TooLargeCase{"attiny85", 9000},
                                         TooLargeCase{"pico", 2200000}));

class PlayerRoom : public testing::TestWithParam<std::string> {};

// The table's room is what the build gives: a stream of exactly stream_room bytes builds, one
// record more is refused, and the refused build leaves none of the outputs the good one made.
TEST_P(PlayerRoom, TheTablesRoomFitsAndOneRecordMoreIsRefused) {
  const Board& b = board(GetParam());
  SKIP_UNLESS(toolchain_of(b));
  TempDir dir;
  test::write_file(dir / "ROOM.BIT", filler(b.stream_room));
  CommandResult fits = build_player(b, dir.path(), dir / "ROOM.BIT", 11025);
  ASSERT_EQ(fits.status, 0) << fits.out;
  EXPECT_NE(fits.out.find(std::to_string(b.stream_room) + " bytes of stream"), std::string::npos) << fits.out;
  EXPECT_NE(fits.out.find("(room for a stream of " + std::to_string(b.stream_room) + ")"), std::string::npos)
      << "the build finds more room than boards.tsv gives " << b.board << ":\n" << fits.out;
  for (const std::string& name : outputs(b)) ASSERT_TRUE(fs::exists(dir / name)) << name;

  test::write_file(dir / "MORE.BIT", filler(b.stream_room + 2));
  CommandResult more = build_player(b, dir.path(), dir / "MORE.BIT", 11025);
  EXPECT_NE(more.status, 0) << more.out;
  EXPECT_NE(more.out.find("room for a stream of " + std::to_string(b.stream_room) + " bytes"), std::string::npos)
      << more.out;
  for (const std::string& name : outputs(b)) EXPECT_FALSE(fs::exists(dir / name)) << name << " was left behind";
}

INSTANTIATE_TEST_SUITE_P(Boards, PlayerRoom, testing::Values("uno", "mega", "attiny85", "pico"));

// The rate the timer keeps, and how far it is from the one asked for.
TEST(PlayerBuild, ReportsTheRateTheTimerKeeps) {
  const struct {
    const char* board;
    unsigned rate;
    const char* report;
  } cases[] = {
      {"mega", 11025, "1451 cycles, played at 11026.878 Hz (+170 ppm from 11025 Hz)"},
      {"mega", 22050, "726 cycles, played at 22038.567 Hz (-518 ppm from 22050 Hz)"},
      {"mega", 16000, "1000 cycles, played at 16000.000 Hz (+0 ppm from 16000 Hz)"},
      {"mega", 100, "20000 counts of timer 1 at 16 MHz / 8 = 160000 cycles, played at 100.000 Hz"},
      {"attiny85", 11025, "3 periods of timer 0 at 8 MHz (of 242 counts or one fewer) = 726 cycles, played at 11019.284 Hz (-518 ppm from 11025 Hz)"},
      {"attiny85", 44100, "1 period of timer 0 at 8 MHz (of 181 counts or one fewer) = 181 cycles, played at 44198.895 Hz (+2243 ppm"},
      {"attiny85", 100, "313 periods of timer 0 at 8 MHz (of 256 counts or one fewer) = 80000 cycles, played at 100.000 Hz (+0 ppm"},
      {"pico", 11025, "11338 counts of the PWM at 125 MHz / 1 = 11338 cycles, played at 11024.872 Hz (-12 ppm from 11025 Hz)"},
      {"pico", 100, "62500 counts of the PWM at 125 MHz / 20 = 1250000 cycles, played at 100.000 Hz (+0 ppm"},
  };
  for (const auto& c : cases) {
    const Board& b = board(c.board);
    if (!toolchain_of(b).met()) {
      std::cout << c.board << " left out: " << toolchain_of(b).unmet() << "\n";
      continue;
    }
    TempDir dir;
    test::write_file(dir / "SONG.BIT", stream_of({{0x80, 1}}));
    CommandResult build = build_player(b, dir.path(), dir / "SONG.BIT", c.rate);
    EXPECT_EQ(build.status, 0) << build.out;
    EXPECT_NE(build.out.find(c.report), std::string::npos) << c.board << " at " << c.rate << " Hz:\n" << build.out;
    EXPECT_EQ(period_cycles(b, c.rate), std::stoull(std::regex_replace(
                                            c.report, std::regex(".*= ([0-9]+) cycles.*"), "$1")))
        << "the test's timer model and the build disagree";
  }
}

// What a build refuses, each with a message that says why, leaving no firmware: not even the one
// a good build made there before.
TEST(PlayerBuild, RefusesWhatItCannotPlayAndLeavesNoFirmware) {
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream_of({{0x80, 1}}));
  const std::string song = "BIT=" + (dir / "SONG.BIT").string();
  const struct {
    const char* board;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"mega", {song, "RATE=0"}, "RATE=0: give the stream's sample rate in Hz"},
      {"mega", {song, "RATE=fast"}, "RATE=fast: give the stream's sample rate in Hz"},
      {"mega", {song}, "RATE=: give the stream's sample rate in Hz"},
      {"mega", {song, "RATE=300000"}, "leaves 53 cycles a sample; the player needs at least 64"},
      {"mega", {"RATE=11025"}, "give the stream: make BIT="},
      {"mega", {"BIT=" + (dir / "NONE.BIT").string(), "RATE=11025"}, "NONE.BIT: no such file"},
      {"mega", {song, "RATE=11025", "MCU=attiny85"}, "MCU=attiny85: the player is made for atmega328p and atmega2560"},
      {"mega", {song, "RATE=11025", "BOARD=pico"}, "BOARD=pico: the AVR player is made for uno and mega"},
      {"attiny85", {song, "RATE=200000"}, "leaves 40 cycles a sample; the player needs at least 64"},
      {"attiny85", {song}, "RATE=: give the stream's sample rate in Hz"},
      {"pico", {song, "RATE=200000"}, "leaves 625 cycles a sample; the player needs at least 1000"},
      {"pico", {song, "RATE=7"}, "RATE=7 Hz is below what the PWM can count at 125 MHz"},
      {"pico", {"BIT=" + (dir / "NONE.BIT").string(), "RATE=11025"}, "NONE.BIT: no such file"},
  };
  for (const auto& c : cases) {
    const Board& b = board(c.board);
    if (!toolchain_of(b).met()) continue;
    CommandResult good = build_player(b, dir.path(), dir / "SONG.BIT", 11025);
    ASSERT_EQ(good.status, 0) << good.out;
    std::vector<std::string> argv = {"env", "-u", "MAKEFLAGS", "-u", "MAKELEVEL", "make", "-s", "-C",
                                     player_dir(b).string(), "OUT=" + dir.path().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandResult build = run_command(argv);
    EXPECT_NE(build.status, 0) << build.out;
    EXPECT_NE(build.out.find(c.message), std::string::npos) << build.out;
    for (const std::string& name : outputs(b)) EXPECT_FALSE(fs::exists(dir / name)) << c.message << ": " << name;
  }
}

// A compiler that fails (here one that is not there) fails the build with the same clean-up.
TEST(PlayerBuild, ACompilerFailureLeavesNoFirmware) {
  for (const char* name : {"mega", "attiny85", "pico"}) {
    const Board& b = board(name);
    if (!toolchain_of(b).met()) continue;
    TempDir dir;
    test::write_file(dir / "SONG.BIT", stream_of({{0x80, 1}}));
    ASSERT_EQ(build_player(b, dir.path(), dir / "SONG.BIT", 8000).status, 0);
    CommandResult broken = build_player(b, dir.path(), dir / "SONG.BIT", 8001, {"CC=false"});
    EXPECT_NE(broken.status, 0) << broken.out;
    for (const std::string& output : outputs(b)) EXPECT_FALSE(fs::exists(dir / output)) << name << ": " << output;
  }
}

// Started elsewhere, a build writes to the folder it was started from, and reads nothing it
// writes from the player's own folder, which may be an installed, read-only copy.
TEST(PlayerBuild, BuildsFromAReadOnlyCopyIntoTheCurrentFolder) {
  SKIP_UNLESS(UNSHARE_AS_ROOT);
  const bool root = ::geteuid() == 0;
  TempDir dir;
  const fs::path copy = dir / "players";
  fs::copy(BRIMLET_PLAYERS_DIR, copy, fs::copy_options::recursive);
  fs::create_directory(dir / "here");
  test::write_file(dir / "here" / "SONG.BIT", stream_of({{0x80, 3}, {0x00, 2}}));
  for (const char* name : {"uno", "attiny85", "pico"}) {
    const Board& b = board(name);
    if (!toolchain_of(b).met()) continue;
    fs::remove_all(dir / "here" / ".brimlet-out");
    // Root is not held back by modes: the copy is mounted read-only instead, in a mount namespace
    // of the build's own.
    const std::string make = "cd '" + (dir / "here").string() + "' && env -u MAKEFLAGS -u MAKELEVEL make -s -C '" +
                             (copy / b.player).string() + "' BIT=SONG.BIT RATE=8000" +
                             (b.player == "avr" ? " BOARD=" + b.board : std::string());
    std::vector<std::string> argv;
    if (root) {
      argv = {"unshare", "-m", "sh", "-c",
              "mount --bind -o ro '" + copy.string() + "' '" + copy.string() + "' && " + make};
    } else {
      ASSERT_EQ(run_command({"chmod", "-R", "a-w", copy.string()}).status, 0);
      argv = {"sh", "-c", make};
    }
    CommandResult build = run_command(argv);
    EXPECT_EQ(build.status, 0) << name << ":\n" << build.out;
    for (const std::string& output : outputs(b)) {
      EXPECT_TRUE(fs::exists(dir / "here" / output)) << name << ": " << output;
      fs::remove(dir / "here" / output);
    }
    if (!root) run_command({"chmod", "-R", "u+w", copy.string()});
  }
}

}  // namespace
}  // namespace brimlet::player_test
