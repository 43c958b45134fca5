// The Arduino library (players/arduino/BrimletPlayer): its examples, and sketches made here with
// bit2sketch, compiled with Debian's arduino-builder for the Uno and the Mega, and the ELF run in
// simavr with the same pin check as the other players. After the stream the sketch runs on, so
// the run ends at its cycle limit with the pin low and nothing more on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "player_support.h"

namespace brimlet::player_test {
namespace {

using test::TempDir;

const fs::path kLibrary = fs::path(BRIMLET_PLAYERS_DIR) / "arduino";
const fs::path kBit2Sketch = kLibrary / "BrimletPlayer" / "bit2sketch";

// make -C players/arduino for the sketch, from `dir`, where its hex and ELF go.
CommandResult build_sketch(const fs::path& dir, const fs::path& sketch, const std::string& board) {
  return run_command({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "sh", "-c",
                      "cd \"$1\" && shift && exec make -s -C \"$@\"", "sh", dir.string(), kLibrary.string(),
                      "SKETCH=" + sketch.string(), "BOARD=" + board});
}

CommandResult bit2sketch(const fs::path& dir, const fs::path& bit, const std::string& name = "") {
  std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.string(),
                                   kBit2Sketch.string(), bit.string()};
  if (!name.empty()) argv.push_back(name);
  return run_command(argv);
}

PinLimits sketch_limits() { return {.edge_slack = 8, .beat_slack = 3, .stop_slack = 0, .returns = true}; }

void expect_plays(const Board& b, const fs::path& elf, const Bytes& stream, unsigned rate, const std::string& what) {
  const std::vector<LevelRun> runs = decode_stream(stream);
  const std::uint64_t period = period_cycles(b, rate);
  const Trace trace = simulate_avr_elf(b, elf, run_budget(b, total_samples(runs), period) + 2000000);
  const PinCheck check = players::check_pin(trace, runs, period, sketch_limits());
  EXPECT_TRUE(check.faults.empty()) << what << ": " << check.summary();
  std::cout << what << " on " << b.board << " at " << rate << " Hz: " << total_samples(runs) << " samples of "
            << period << " cycles; " << check.summary() << "\n";
}

struct ExampleCase {
  std::string sketch;
  std::string board;
  unsigned rate;
  std::string stream;
};

std::ostream& operator<<(std::ostream& os, const ExampleCase& c) { return os << c.sketch; }

class ArduinoExample : public testing::TestWithParam<ExampleCase> {};

TEST_P(ArduinoExample, PlaysItsStreamOnItsBoard) {
  const ExampleCase& c = GetParam();
  const Board& b = board(c.board);
  SKIP_UNLESS(ARDUINO);
  SKIP_UNLESS(toolchain_of(b));
  SKIP_UNLESS(simulator_of(b));
  TempDir dir;
  CommandResult build = build_sketch(dir.path(), kLibrary / "BrimletPlayer" / "examples" / c.sketch, c.board);
  ASSERT_EQ(build.status, 0) << build.out;
  std::cout << build.out;
  expect_plays(b, dir / (c.sketch + ".ino.elf"), example(c.stream), c.rate, c.sketch);
  EXPECT_TRUE(fs::exists(dir / (c.sketch + ".ino.hex")));
}

INSTANTIATE_TEST_SUITE_P(Examples, ArduinoExample,
                         testing::Values(ExampleCase{"PlayStereo", "uno", 16000, "STEREO.BIT"},
                                         ExampleCase{"PlayVoiceMega", "mega", 22050, "VOICE22K.BIT"}),
                         [](const testing::TestParamInfo<ExampleCase>& param) { return param.param.sketch; });

// The examples' stream files are what bit2sketch makes of the bundled streams today.
TEST(Bit2Sketch, TheExamplesAreWhatItMakes) {
  SKIP_UNLESS(BIT2SKETCH);
  const struct {
    const char* sketch;
    const char* stream;
    const char* name;
  } cases[] = {{"PlayStereo", "STEREO.BIT", "stereo"}, {"PlayVoiceMega", "VOICE22K.BIT", "voice22k"}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path bit = fs::path(std::getenv("BRIMLET_EXAMPLES")) / "expected" / c.stream;
    CommandResult made = bit2sketch(dir.path(), bit);
    ASSERT_EQ(made.status, 0) << made.out;
    for (const std::string ext : {".S", ".h"}) {
      const fs::path shipped = kLibrary / "BrimletPlayer" / "examples" / c.sketch / (c.name + ext);
      EXPECT_EQ(test::read_file(dir / (c.name + ext)), test::read_file(shipped)) << shipped << " is out of date";
    }
  }
}

// A stream larger than one C array may be (32,767 bytes), without its end marker, on another
// pin: bit2sketch's files compile into a sketch that plays it exactly, and leave the other pins
// of the port as they were.
TEST(Bit2Sketch, ASketchOfItsFilesPlaysAnyStreamOnAnyPin) {
  Board uno_pin8 = board("uno");
  uno_pin8.pin = "PB0";  // the Uno's digital pin 8
  SKIP_UNLESS(ARDUINO);
  SKIP_UNLESS(toolchain_of(uno_pin8));
  SKIP_UNLESS(simulator_of(uno_pin8));
  TempDir dir;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  std::uint32_t x = 99;
  while (records.size() * 2 < 30000) {
    x = x * 1103515245u + 12345u;
    records.emplace_back((x >> 16) & 1 ? 0x80 : 0x00, static_cast<std::uint8_t>(1 + (x >> 20) % 3));
  }
  const Bytes stream = stream_of(records, false);
  fs::create_directory(dir / "Noise");
  test::write_file(dir / "noise.bit", stream);
  CommandResult made = bit2sketch(dir / "Noise", dir / "noise.bit", "Noise Stream");
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_NE(made.out.find("player.play(NOISE_STREAM)"), std::string::npos) << made.out;
  test::write_file(dir / "Noise" / "Noise.ino", [] {
    const std::string sketch =
        "#include <BrimletPlayer.h>\n#include \"noise_stream.h\"\n"
        "BrimletPlayer player(8, 44100);\n"
        "void setup() { pinMode(13, OUTPUT); digitalWrite(13, HIGH); player.play(NOISE_STREAM); }\n"
        "void loop() {}\n";
    return Bytes(sketch.begin(), sketch.end());
  }());
  CommandResult build = build_sketch(dir.path(), dir / "Noise", "uno");
  ASSERT_EQ(build.status, 0) << build.out;
  expect_plays(uno_pin8, dir / "Noise.ino.elf", stream, 44100, "a 30,000-byte stream on pin 8");
  // Pin 13 (PB5) was set high before the stream and is never touched by it.
  Board uno_pin13 = board("uno");
  const Trace led = simulate_avr_elf(uno_pin13, dir / "Noise.ino.elf", 3000000);
  ASSERT_EQ(led.edges.size(), 1u) << "pin 13 changed while the stream played";
  EXPECT_EQ(led.edges[0].level, 1);
  EXPECT_EQ(led.port, 1);
}

// What does not fit the board is refused by the build, which leaves no firmware.
TEST(Bit2Sketch, AStreamTooLargeForTheBoardFailsTheBuild) {
  const Board& uno = board("uno");
  SKIP_UNLESS(ARDUINO);
  TempDir dir;
  fs::create_directory(dir / "Big");
  test::write_file(dir / "big.bit", filler(40000));
  ASSERT_EQ(bit2sketch(dir / "Big", dir / "big.bit").status, 0);
  const std::string sketch =
      "#include <BrimletPlayer.h>\n#include \"big.h\"\nBrimletPlayer player(13, 8000);\n"
      "void setup() { player.play(BIG); }\nvoid loop() {}\n";
  test::write_file(dir / "Big" / "Big.ino", Bytes(sketch.begin(), sketch.end()));
  CommandResult build = build_sketch(dir.path(), dir / "Big", uno.board);
  EXPECT_NE(build.status, 0) << build.out;
  EXPECT_NE(build.out.find("will not fit in region"), std::string::npos) << build.out;
  EXPECT_FALSE(fs::exists(dir / "Big.ino.hex"));
  EXPECT_FALSE(fs::exists(dir / "Big.ino.elf"));
}

}  // namespace
}  // namespace brimlet::player_test
