// The AVR player, built for real streams and run cycle by cycle in simavr: the pin must spell the
// stream, each change on its beat, and the chip must stop at the end marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "player_support.h"

namespace brimlet::avr_test {
namespace {

using test::TempDir;

// A pin change may follow its beat by the few cycles between the timer's flag and the port write.
constexpr std::uint64_t kEdgeSlack = 8;
// Simavr notices the flag at the first instruction boundary after the match.
constexpr std::uint64_t kBeatSlack = 3;
// From the last beat to the sleep: the last port write and putting the chip to sleep.
constexpr std::uint64_t kStopSlack = 32;

Bytes repeated(std::pair<std::uint8_t, std::uint8_t> a, std::pair<std::uint8_t, std::uint8_t> b, std::size_t pairs) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  for (std::size_t i = 0; i < pairs; ++i) {
    records.push_back(a);
    records.push_back(b);
  }
  return stream_of(records);
}

// Records with levels and lengths from a fixed pseudo-random sequence, so that a read from the
// wrong place in flash (a far address cut to 16 bits) plays something else.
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
  std::string mcu;
  unsigned rate;
  std::string example;  // a bundled stream, or
  Bytes stream;         // one made here
};

std::ostream& operator<<(std::ostream& os, const PlayCase& c) { return os << c.name; }

std::vector<PlayCase> play_cases() {
  return {
      {"speech", "atmega2560", 11025, "SPEECH.BIT", {}},
      {"voice22k", "atmega2560", 22050, "VOICE22K.BIT", {}},
      // Stereo 8-bit at 8,000 Hz: the converter took it byte by byte, 16,000 bytes a second.
      {"stereo", "atmega2560", 16000, "STEREO.BIT", {}},
      {"stereo_on_uno", "atmega328p", 16000, "STEREO.BIT", {}},
      {"bare_end_marker", "atmega2560", 11025, "", {0xFF, 0xFF}},
      {"single_high_record", "atmega2560", 11025, "", stream_of({{0x80, 5}})},
      {"single_low_record", "atmega2560", 11025, "", stream_of({{0x00, 7}})},
      {"records_of_255", "atmega2560", 22050, "",
       stream_of({{0x80, 255}, {0x80, 255}, {0x00, 255}, {0x80, 255}, {0x00, 255}, {0x00, 255}})},
      {"many_high_records_of_one", "atmega2560", 44100, "", repeated({0x80, 1}, {0x80, 1}, 1000)},
      {"levels_alternating_at_the_top_rate", "atmega2560", 250000, "", repeated({0x80, 1}, {0x00, 1}, 2000)},
      {"levels_alternating_on_uno", "atmega328p", 250000, "", repeated({0x80, 1}, {0x00, 1}, 2000)},
      {"levels_alternating_with_lengths", "atmega2560", 8000, "", repeated({0x00, 3}, {0x80, 200}, 20)},
      // A count that needs the timer's prescaler (16 MHz / 100 Hz does not fit 16 bits).
      {"slow_rate_with_prescaler", "atmega2560", 100, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 1}})},
      // Beyond 64 KB and 128 KB of flash: only far reads reach the end of it.
      {"stream_beyond_128k", "atmega2560", 100000, "", scattered(150000, 4)},
      {"near_full_uno", "atmega328p", 50000, "", scattered(31000, 3)},
      // No end marker (a conversion cut short): the player's own guard marker ends it.
      {"stream_without_end_marker", "atmega2560", 11025, "", stream_of({{0x80, 3}, {0x00, 2}, {0x80, 4}}, false)},
  };
}

class AvrPlayerPlays : public testing::TestWithParam<PlayCase> {};

TEST_P(AvrPlayerPlays, PinSpellsTheStreamOnTheBeatAndStops) {
  const std::string missing = missing_tools();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const PlayCase& c = GetParam();
  const Bytes stream = c.example.empty() ? c.stream : example(c.example);
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream);

  const std::uint64_t period = period_cycles(c.rate);
  CommandResult build = build_player(dir.path(), dir / "SONG.BIT", c.rate, c.mcu);
  ASSERT_EQ(build.status, 0) << build.out;
  EXPECT_NE(build.out.find("= " + std::to_string(period) + " cycles"), std::string::npos) << build.out;

  const std::vector<LevelRun> runs = decode_stream(stream);
  const std::uint64_t total = total_samples(runs);
  const Trace trace = simulate(dir / "player.elf", c.mcu, (total + 2) * period + 1000000);
  EXPECT_EQ(trace.how, "done") << "the simulation did not end with the chip asleep";
  EXPECT_EQ(trace.port, 0) << "PB5 is not low at the end";
  EXPECT_EQ(trace.ddr, 1) << "PB5 is not an output";

  // One beat per sample, and one more that ends the last record.
  ASSERT_EQ(trace.beats.size(), total + 1);
  // The grid of beats: sample k starts at origin + k * period, the origin taken so that no beat
  // comes before its place (each is seen at most an instruction late).
  std::uint64_t origin = trace.beats.front();
  for (std::size_t i = 0; i < trace.beats.size(); ++i) {
    ASSERT_GE(trace.beats[i], i * period) << "beat " << i;
    origin = std::min(origin, trace.beats[i] - i * period);
  }
  std::uint64_t worst_beat = 0;
  for (std::size_t i = 0; i < trace.beats.size(); ++i) worst_beat = std::max(worst_beat, trace.beats[i] - (origin + i * period));
  EXPECT_LE(worst_beat, kBeatSlack) << "the timer's beat drifts";

  EXPECT_EQ(pin_runs(trace, period), runs);

  // Every change of level, at the sample where its run starts.
  std::vector<Edge> due;
  std::uint64_t at = 0;
  int level = 0;
  for (const LevelRun& run : runs) {
    if (run.level != level) due.push_back({origin + at * period, run.level});
    level = run.level;
    at += run.samples;
  }
  if (level != 0) due.push_back({origin + at * period, 0});
  ASSERT_EQ(trace.edges.size(), due.size());
  std::uint64_t worst_edge = 0;
  for (std::size_t i = 0; i < due.size(); ++i) {
    ASSERT_EQ(trace.edges[i].level, due[i].level) << "change " << i;
    ASSERT_GE(trace.edges[i].cycle, due[i].cycle) << "change " << i << " comes before its beat";
    worst_edge = std::max(worst_edge, trace.edges[i].cycle - due[i].cycle);
  }
  EXPECT_LE(worst_edge, kEdgeSlack);

  const std::uint64_t end = origin + total * period;
  ASSERT_GE(trace.stop_cycle, end);
  EXPECT_LE(trace.stop_cycle - end, kStopSlack) << "the chip sleeps too long after the last beat";

  std::cout << c.name << " on " << c.mcu << " at " << c.rate << " Hz: " << runs.size() << " runs, " << total
            << " samples of " << period << " cycles; worst change " << worst_edge << " cycles after its beat over "
            << due.size() << " changes; beats within " << worst_beat << " cycles; asleep "
            << trace.stop_cycle - end << " cycles after the last beat\n";
  RecordProperty("worst_edge_cycles", static_cast<int>(worst_edge));
}

INSTANTIATE_TEST_SUITE_P(Streams, AvrPlayerPlays, testing::ValuesIn(play_cases()),
                         [](const testing::TestParamInfo<PlayCase>& param) { return param.param.name; });

// A stream of `bytes` bytes that is a valid stream: records of one low sample, then the end marker.
Bytes filler(std::size_t bytes) {
  Bytes out(bytes, 0x01);
  for (std::size_t i = 0; i < bytes; i += 2) out[i] = 0x00;
  if (bytes >= 2) out[bytes - 2] = out[bytes - 1] = 0xFF;
  return out;
}

struct TooLargeCase {
  std::string mcu;
  std::size_t bytes;
};

std::ostream& operator<<(std::ostream& os, const TooLargeCase& c) { return os << c.mcu << "_" << c.bytes; }

class AvrPlayerTooLarge : public testing::TestWithParam<TooLargeCase> {};

// The build fails naming both sizes, leaves no firmware behind, and the room it names is the real
// room: a stream of exactly that size builds, one byte more does not.
TEST_P(AvrPlayerTooLarge, FailsWithBothSizesAndTheRoomIsExact) {
  const std::string missing = missing_toolchain();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const TooLargeCase& c = GetParam();
  TempDir dir;
  test::write_file(dir / "BIG.BIT", filler(c.bytes));
  CommandResult build = build_player(dir.path(), dir / "BIG.BIT", 11025, c.mcu);
  ASSERT_NE(build.status, 0) << build.out;
  EXPECT_FALSE(fs::exists(dir / "player.elf"));
  EXPECT_FALSE(fs::exists(dir / "player.hex"));
  std::smatch match;
  const std::regex message("is " + std::to_string(c.bytes) + " bytes, too large for the " + c.mcu +
                           ": it has room for a stream of ([0-9]+) bytes");
  ASSERT_TRUE(std::regex_search(build.out, match, message)) << build.out;
  const std::size_t room = std::stoul(match[1].str());
  ASSERT_LT(room, c.bytes);

  test::write_file(dir / "FITS.BIT", filler(room));
  CommandResult fits = build_player(dir.path(), dir / "FITS.BIT", 11025, c.mcu);
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_TRUE(fs::exists(dir / "player.hex"));

  test::write_file(dir / "OVER.BIT", filler(room + 1));
  CommandResult over = build_player(dir.path(), dir / "OVER.BIT", 11025, c.mcu);
  EXPECT_NE(over.status, 0) << over.out;
  EXPECT_NE(over.out.find("is " + std::to_string(room + 1) + " bytes"), std::string::npos) << over.out;
  EXPECT_NE(over.out.find("room for a stream of " + std::to_string(room) + " bytes"), std::string::npos) << over.out;
  std::cout << c.mcu << ": room for a stream of " << room << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(Chips, AvrPlayerTooLarge,
                         testing::Values(TooLargeCase{"atmega2560", 300000}, TooLargeCase{"atmega328p", 40000},
                                         TooLargeCase{"atmega328p", 70000}));

// The rate the timer keeps, and how far it is from the one asked for.
TEST(AvrPlayerBuild, ReportsTheRateTheTimerKeeps) {
  const std::string missing = missing_toolchain();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const struct {
    unsigned rate;
    const char* report;
  } cases[] = {
      {11025, "1451 cycles, played at 11026.878 Hz (+170 ppm from 11025 Hz)"},
      {22050, "726 cycles, played at 22038.567 Hz (-518 ppm from 22050 Hz)"},
      {16000, "1000 cycles, played at 16000.000 Hz (+0 ppm from 16000 Hz)"},
      {100, "20000 counts of timer 1 at 16 MHz / 8 = 160000 cycles, played at 100.000 Hz"},
  };
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream_of({{0x80, 1}}));
  for (const auto& c : cases) {
    CommandResult build = build_player(dir.path(), dir / "SONG.BIT", c.rate, "atmega2560");
    EXPECT_EQ(build.status, 0) << build.out;
    EXPECT_NE(build.out.find(c.report), std::string::npos) << c.rate << " Hz:\n" << build.out;
  }
}

// What the build refuses, each with a message that says why.
TEST(AvrPlayerBuild, RefusesWhatItCannotPlay) {
  const std::string missing = missing_toolchain();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  test::write_file(dir / "SONG.BIT", stream_of({{0x80, 1}}));
  const std::string song = "BIT=" + (dir / "SONG.BIT").string();
  const std::string out = "OUT=" + dir.path().string();
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{song, "RATE=0"}, "RATE=0: give the stream's sample rate in Hz"},
      {{song, "RATE=fast"}, "RATE=fast: give the stream's sample rate in Hz"},
      {{song}, "RATE=: give the stream's sample rate in Hz"},
      {{song, "RATE=300000"}, "leaves 53 cycles a sample; the player needs at least 64"},
      {{"RATE=11025"}, "give the stream: make BIT="},
      {{"BIT=" + (dir / "NONE.BIT").string(), "RATE=11025"}, "NONE.BIT: no such file"},
      {{song, "RATE=11025", "MCU=attiny85"}, "MCU=attiny85: the player is made for atmega2560 and atmega328p"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"env", "-u", "MAKEFLAGS", "-u", "MAKELEVEL", "make", "-s", "-C",
                                      BRIMLET_AVR_PLAYER_DIR, out};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandResult build = run_command(argv);
    EXPECT_NE(build.status, 0) << build.out;
    EXPECT_NE(build.out.find(c.message), std::string::npos) << build.out;
    EXPECT_FALSE(fs::exists(dir / "player.elf")) << build.out;
  }
}

}  // namespace
}  // namespace brimlet::avr_test
