// The Arduino library (players/arduino/BrimletPlayer): its examples, and sketches made here with
// bit2sketch, compiled with Debian's arduino-builder for the Uno and the Mega, and the ELF run in
// simavr with the same pin check as the other players. After the stream the sketch runs on, so
// the run ends at its cycle limit with the pin low and nothing more on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "player_support.h"
#include "sketch_files.h"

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

// bit2sketch, over this build's brimlet-image.
CommandResult bit2sketch(const fs::path& dir, const fs::path& bit, const std::string& name = "") {
  std::vector<std::string> argv = {"env", std::string("BRIMLET_IMAGE=") + BRIMLET_IMAGE_FOR_SKETCHES,
                                   "sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.string(),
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

// ---- The library's metadata, against the Arduino library format (its 1.5 layout, with src/).

std::vector<std::pair<std::string, std::string>> properties_of(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) throw std::runtime_error("not key=value: " + line);
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

TEST(ArduinoLibrary, ItsPropertiesAreTheFormats) {
  const fs::path lib = kLibrary / "BrimletPlayer";
  const auto props = properties_of(lib / "library.properties");
  std::map<std::string, std::string> by_key;
  for (const auto& [key, value] : props) EXPECT_TRUE(by_key.emplace(key, value).second) << key << " given twice";
  // The format's required fields, then its optional ones; url stays empty while the project has
  // no public address (the README says so, and installs from a zip).
  const std::vector<std::string> required = {"name", "version", "author", "maintainer", "sentence",
                                             "paragraph", "category", "url", "architectures"};
  const std::vector<std::string> optional = {"depends", "dot_a_linkage", "includes", "precompiled", "ldflags"};
  for (const std::string& key : required) {
    ASSERT_TRUE(by_key.count(key)) << "library.properties lacks " << key;
    if (key != "url") {
      EXPECT_FALSE(by_key[key].empty()) << key << " is empty";
    }
  }
  for (const auto& [key, value] : by_key) {
    EXPECT_TRUE(std::find(required.begin(), required.end(), key) != required.end() ||
                std::find(optional.begin(), optional.end(), key) != optional.end())
        << key << " is no field of the format";
  }
  const std::string& name = by_key["name"];
  EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[0])) && name.size() <= 63 &&
              name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.- ") == std::string::npos)
      << name;
  EXPECT_TRUE(fs::exists(lib / "src" / (name + ".h"))) << "no src/" << name << ".h";
  int major = -1, minor = -1, patch = -1;
  char rest = 0;
  EXPECT_EQ(std::sscanf(by_key["version"].c_str(), "%d.%d.%d%c", &major, &minor, &patch, &rest), 3) << by_key["version"];
  const std::vector<std::string> categories = {"Display", "Communication", "Signal Input/Output", "Sensors",
                                               "Device Control", "Timing", "Data Storage", "Data Processing", "Other"};
  EXPECT_TRUE(std::find(categories.begin(), categories.end(), by_key["category"]) != categories.end()) << by_key["category"];
  EXPECT_EQ(by_key["architectures"], "avr") << "the library is written for the AVR chips' timer 1";
  EXPECT_EQ(by_key["dot_a_linkage"], "true") << "a play()-only sketch would take timer 1's vector from Servo";
  std::stringstream includes(by_key["includes"]);
  for (std::string header; std::getline(includes, header, ',');) EXPECT_TRUE(fs::exists(lib / "src" / header)) << header;
  if (by_key["url"].empty()) {
    const Bytes readme = test::read_file(kLibrary / "README.md");
    EXPECT_NE(std::string(readme.begin(), readme.end()).find("no public address"), std::string::npos)
        << "an empty url= is to be explained in the README";
  }

  // keywords.txt: a word, a tab, its kind; each word one the header declares.
  std::ifstream keywords(lib / "keywords.txt");
  ASSERT_TRUE(keywords) << "no keywords.txt";
  const Bytes header_bytes = test::read_file(lib / "src" / (name + ".h"));
  const std::string header(header_bytes.begin(), header_bytes.end());
  std::size_t words = 0;
  for (std::string line; std::getline(keywords, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << "no tab in: " << line;
    const std::string word = line.substr(0, tab), kind = line.substr(tab + 1);
    EXPECT_TRUE(kind == "KEYWORD1" || kind == "KEYWORD2" || kind == "LITERAL1") << line;
    EXPECT_EQ(word.find_first_of(" \t"), std::string::npos) << line;
    EXPECT_NE(header.find(kind == "KEYWORD2" ? word + "(" : word), std::string::npos) << word << " is not in the header";
    ++words;
  }
  EXPECT_GT(words, 0u);
}

// Every example compiles for each board its clip fits, and is refused, leaving no firmware, by
// each it does not: PlayInBackground fits all four, the Leonardo's USB core leaves no room for
// STEREO.BIT, and VOICE22K.BIT needs a Mega.
TEST(ArduinoExample, CompilesForTheBoardsItsClipFits) {
  SKIP_UNLESS(ARDUINO);
  const struct {
    const char* sketch;
    const char* board;
    bool fits;
  } cases[] = {
      {"PlayInBackground", "uno", true},  {"PlayInBackground", "nano", true}, {"PlayInBackground", "mega", true},
      {"PlayInBackground", "leonardo", true}, {"PlayStereo", "uno", true},     {"PlayStereo", "nano", true},
      {"PlayStereo", "mega", true},        {"PlayStereo", "leonardo", false}, {"PlayVoiceMega", "mega", true},
      {"PlayVoiceMega", "uno", false},     {"PlayVoiceMega", "nano", false},  {"PlayVoiceMega", "leonardo", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CommandResult build = build_sketch(dir.path(), kLibrary / "BrimletPlayer" / "examples" / c.sketch, c.board);
    const fs::path hex = dir / (std::string(c.sketch) + ".ino.hex");
    if (c.fits) {
      EXPECT_EQ(build.status, 0) << c.sketch << " for " << c.board << ": " << build.out;
      EXPECT_TRUE(fs::exists(hex)) << c.sketch << " for " << c.board;
    } else {
      EXPECT_NE(build.status, 0) << c.sketch << " for " << c.board;
      // Beyond the chip's flash the linker refuses it, beyond the bootloader's room arduino-builder.
      EXPECT_TRUE(build.out.find("will not fit in region") != std::string::npos || build.out.find("Sketch too big") != std::string::npos)
          << c.sketch << " for " << c.board << ": " << build.out;
      EXPECT_FALSE(fs::exists(hex)) << c.sketch << " for " << c.board;
    }
  }
}

// The examples' stream files are what bit2sketch makes of the bundled streams today.
TEST(Bit2Sketch, TheExamplesAreWhatItMakes) {
  SKIP_UNLESS(BIT2SKETCH);
  const struct {
    const char* sketch;
    const char* stream;
    const char* name;
    std::size_t bytes;  // of the stream, all of it when 0
  } cases[] = {{"PlayStereo", "STEREO.BIT", "stereo", 0},
               {"PlayVoiceMega", "VOICE22K.BIT", "voice22k", 0},
               {"PlayInBackground", "SPEECH.BIT", "speech", 12000}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::path bit = fs::path(std::getenv("BRIMLET_EXAMPLES")) / "expected" / c.stream;
    if (c.bytes) {
      Bytes whole = test::read_file(bit);
      whole.resize(c.bytes);
      bit = dir / c.stream;
      test::write_file(bit, whole);
    }
    CommandResult made = bit2sketch(dir.path(), bit);
    ASSERT_EQ(made.status, 0) << made.out;
    for (const std::string ext : {".S", ".h"}) {
      const fs::path shipped = kLibrary / "BrimletPlayer" / "examples" / c.sketch / (c.name + ext);
      EXPECT_EQ(test::read_file(dir / (c.name + ext)), test::read_file(shipped)) << shipped << " is out of date";
    }
  }
}

// brimlet-image --sketch itself: the files it names from the stream's name (or the one given),
// the same bytes the wrapper writes, a Windows path's last name, and what it refuses.
TEST(SketchFiles, TheCommandNamesAndWritesThem) {
  SKIP_UNLESS(BIT2SKETCH);
  const Bytes stream = test::read_file(fs::path(std::getenv("BRIMLET_EXAMPLES")) / "expected" / "STEREO.BIT");
  const struct {
    const char* file;
    const char* name;  // given with --name, or none
    const char* stem;
    const char* symbol;
  } cases[] = {{"Song.BIT", "", "song", "SONG"},
               {"my.song.v2.bit", "", "my_song_v2", "MY_SONG_V2"},
               {"7 seas.BIT", "", "7_seas", "_7_SEAS"},
               {"chime", "", "chime", "CHIME"},
               {"x.BIT", "Door Bell", "door_bell", "DOOR_BELL"},
               {"caf\xc3\xa9.BIT", "", "caf__", "CAF__"}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directory(dir / "command");
    fs::create_directory(dir / "wrapper");
    test::write_file(dir / c.file, stream);
    std::vector<std::string> argv = {BRIMLET_IMAGE_FOR_SKETCHES, "--sketch", "-o", (dir / "command").string()};
    if (*c.name) argv.insert(argv.end(), {"--name", c.name});
    argv.push_back((dir / c.file).string());
    const CommandResult made = run_command(argv);
    ASSERT_EQ(made.status, 0) << c.file << ": " << made.out;
    EXPECT_NE(made.out.find(std::string("player.play(") + c.symbol + ")"), std::string::npos) << made.out;
    ASSERT_EQ(bit2sketch(dir / "wrapper", dir / c.file, c.name).status, 0) << c.file;
    for (const std::string ext : {".S", ".h"}) {
      const fs::path file = dir / "command" / (std::string(c.stem) + ext);
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(test::read_file(file), test::read_file(dir / "wrapper" / (std::string(c.stem) + ext))) << file;
    }
    const Bytes header = test::read_file(dir / "command" / (std::string(c.stem) + ".h"));
    EXPECT_NE(std::string(header.begin(), header.end()).find(std::string("#define ") + c.symbol + " BRIMLET_STREAM"),
              std::string::npos);
    // Again over them: refused without --force, and the files left as they were.
    const CommandResult again = run_command(argv);
    EXPECT_EQ(again.status, 1) << again.out;
  }
  // A stem that leaves no name, and the options that are the board image's.
  TempDir dir;
  test::write_file(dir / ".BIT", stream);
  EXPECT_EQ(run_command({BRIMLET_IMAGE_FOR_SKETCHES, "--sketch", "-o", dir.path().string(), (dir / ".BIT").string()}).status, 2);
  EXPECT_EQ(run_command({BRIMLET_IMAGE_FOR_SKETCHES, "--sketch", "--board", "uno", (dir / ".BIT").string()}).status, 2);
  EXPECT_EQ(run_command({BRIMLET_IMAGE_FOR_SKETCHES, "--name", "x", "--board", "uno", (dir / ".BIT").string()}).status, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "a refused run wrote files";
}

// The files' first lines name the stream by its last name, a Windows path's too.
TEST(SketchFiles, AWindowsPathGivesItsLastName) {
  const Bytes stream = {0x80, 3, 0x00, 2, 0xFF, 0xFF};
  const auto files = image::sketch_files("C:\\Music\\Door Bell.BIT", stream, "");
  ASSERT_TRUE(files) << files.why();
  EXPECT_EQ(files->name, "door_bell");
  const std::string header(files->header.begin(), files->header.end());
  EXPECT_EQ(header.rfind("// Door Bell.BIT for BrimletPlayer, in door_bell.S: 6 bytes.", 0), 0u) << header;
  EXPECT_NE(header.find("BRIMLET_STREAM(DOOR_BELL_data, 8UL)"), std::string::npos) << header;
  const std::string assembly(files->assembly.begin(), files->assembly.end());
  EXPECT_NE(assembly.find("DOOR_BELL_data:\n\t.byte 128,3,0,2,255,255\n\t.byte 255,255\n"), std::string::npos) << assembly;
  EXPECT_FALSE(image::sketch_files("", stream, ""));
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

// ---- Background playing: start(), isPlaying(), stop(), from timer 1's compare interrupt beside
// the core's own interrupts.

// Records of random levels and lengths from 1 to `longest`, `samples` of them at least, closed by
// the end marker.
Bytes noise(std::uint32_t seed, std::uint64_t samples, unsigned longest) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> records;
  std::uint64_t total = 0;
  std::uint32_t x = seed;
  while (total < samples) {
    x = x * 1103515245u + 12345u;
    const auto count = static_cast<std::uint8_t>(1 + (x >> 20) % longest);
    records.emplace_back((x >> 16) & 1 ? 0x80 : 0x00, count);
    total += count;
  }
  return stream_of(records);
}

// A sketch folder dir/NAME with NAME.ino and, for each clip, the files bit2sketch makes of it.
fs::path background_sketch(const TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, Bytes>>& clips,
                           const std::string& ino) {
  const fs::path sketch = dir / name;
  fs::create_directory(sketch);
  for (const auto& [clip, bytes] : clips) {
    test::write_file(dir / (clip + ".bit"), bytes);
    CommandResult made = bit2sketch(sketch, dir / (clip + ".bit"));
    if (made.status != 0) throw std::runtime_error("bit2sketch: " + made.out);
  }
  test::write_file(sketch / (name + ".ino"), Bytes(ino.begin(), ino.end()));
  return sketch;
}

struct HandlerRun {
  int vector = 0;
  std::uint64_t enter = 0, exit = 0;
};
struct Handlers {
  std::vector<HandlerRun> runs;
  std::uint64_t main_off = 0;  // the main program's longest stretch with interrupts off
};

Handlers read_handlers(const fs::path& file) {
  Handlers h;
  std::ifstream in(file);
  std::string word;
  while (in >> word) {
    if (word == "handler") {
      HandlerRun r;
      in >> r.vector >> r.enter >> r.exit;
      h.runs.push_back(r);
    } else if (word == "off") {
      std::uint64_t start = 0, end = 0;
      in >> start >> end;
      h.main_off = end - start;
    } else {
      throw std::runtime_error("unknown line in " + file.string() + ": " + word);
    }
  }
  return h;
}

// Timer 1's compare-A vector, millis()'s timer 0 overflow and Serial's data-register-empty.
struct Vectors {
  int player, millis, serial;
};
Vectors vectors_of(const Board& b) { return b.chip == "atmega2560" ? Vectors{17, 23, 26} : Vectors{11, 16, 19}; }

std::uint64_t longest(const Handlers& h, int vector, bool others) {
  std::uint64_t worst = 0;
  for (const HandlerRun& r : h.runs) {
    if ((r.vector == vector) != others) worst = std::max(worst, r.exit - r.enter);
  }
  return worst;
}

// How late the changes came after their beats, against what the handlers took.
struct Timing {
  std::uint64_t entry = 0;    // the player's own entry: beat to change, no other handler between
  std::uint64_t other = 0;    // the longest other handler
  std::uint64_t own = 0;      // the player's longest handler: how long it holds interrupts off
  std::uint64_t worst = 0;    // the latest change after its beat
  std::size_t delayed = 0;    // changes another handler ran across
};

std::ostream& operator<<(std::ostream& os, const Timing& t) {
  return os << "the player's entry " << t.entry << " cycles, the longest other handler " << t.other
            << ", the worst change " << t.worst << " after its beat (" << t.delayed
            << " changes met another handler); the player's handler holds interrupts off for at most " << t.own;
}

Timing timing(const Trace& trace, const Handlers& handlers, int player) {
  Timing t;
  for (const Edge& e : trace.edges) {
    const auto after = std::upper_bound(trace.beats.begin(), trace.beats.end(), e.cycle);
    if (after == trace.beats.begin()) throw std::runtime_error("a change before the first beat");
    const std::uint64_t beat = *(after - 1), delay = e.cycle - beat;
    const bool disturbed = std::any_of(handlers.runs.begin(), handlers.runs.end(), [&](const HandlerRun& r) {
      return r.vector != player && r.enter < e.cycle && r.exit > beat;
    });
    if (disturbed) ++t.delayed;
    else t.entry = std::max(t.entry, delay);
    t.worst = std::max(t.worst, delay);
  }
  t.other = longest(handlers, player, true);
  t.own = longest(handlers, player, false);
  return t;
}

// A change may come as late as the longest other handler plus the player's entry. simavr sees
// the timer's flag at an instruction's end, and a Mega's call and ret take 5 cycles.
PinLimits background_limits(const Timing& t) {
  return {.edge_slack = t.other + t.entry, .beat_slack = 5, .stop_slack = 0, .returns = true};
}

// A 30-second clip on a Mega (91 KB: across the 64 KB line, so read far), started in the
// background while loop() prints millis() over Serial at 115,200 baud without pause: every change
// on its beat's sample, none lost or doubled (the pin check), each no later after its beat than
// the longest other handler plus the player's own entry, both measured here.
TEST(Background, PlaysBesideMillisAndSerialWithinTheLongestOtherHandler) {
  Board mega = board("mega");  // pin 11 is PB5, the table's pin
  SKIP_UNLESS(ARDUINO);
  SKIP_UNLESS(toolchain_of(mega));
  SKIP_UNLESS(simulator_of(mega));
  const unsigned rate = 16000;
  const Bytes clip = noise(7, 30ull * rate, 20);
  ASSERT_GT(clip.size(), 65536u);
  TempDir dir;
  const fs::path sketch = background_sketch(dir, "Long", {{"long_clip", clip}},
                                            "#include <BrimletPlayer.h>\n#include \"long_clip.h\"\n"
                                            "BrimletPlayer player(16000);\n"
                                            "void setup() {\n  Serial.begin(115200);\n  player.begin(11);\n"
                                            "  if (!player.start(LONG_CLIP)) return;\n"
                                            "  while (player.isPlaying()) Serial.println(millis());\n}\n"
                                            "void loop() {}\n");
  CommandResult build = build_sketch(dir.path(), sketch, "mega");
  ASSERT_EQ(build.status, 0) << build.out;

  const std::vector<LevelRun> runs = decode_stream(clip);
  const std::uint64_t period = period_cycles(mega, rate);
  const Trace trace = simulate_avr_elf(mega, dir / "Long.ino.elf", run_budget(mega, total_samples(runs), period) + 2000000,
                                       dir / "handlers");
  const Handlers handlers = read_handlers(dir / "handlers");
  const Vectors v = vectors_of(mega);
  const auto ran = [&](int vector) {
    return std::count_if(handlers.runs.begin(), handlers.runs.end(), [&](const HandlerRun& r) { return r.vector == vector; });
  };
  // Serial and millis() did run beside it all along: 30 s of both.
  EXPECT_GT(ran(v.millis), 29000);
  EXPECT_GT(ran(v.serial), 100000);

  const Timing t = timing(trace, handlers, v.player);
  EXPECT_GT(t.delayed, 0u) << "no change met another handler: the test proves nothing";
  EXPECT_LE(t.worst, t.other + t.entry);
  const PinCheck check = players::check_pin(trace, runs, period, background_limits(t));
  EXPECT_TRUE(check.faults.empty()) << check.summary();
  std::cout << "30 s at " << rate << " Hz on the Mega, " << clip.size() << " bytes: " << check.summary() << "\n"
            << t << "; the main program holds them off for at most " << handlers.main_off << " cycles\n";
}

// The trace cut where the beats leave their grid (a restarted timer counts a whole sample from
// wherever it starts): one piece for each time the timer played a clip.
std::vector<Trace> pieces(const Trace& trace, std::uint64_t period) {
  std::vector<Trace> out;
  for (std::size_t i = 0; i < trace.beats.size(); ++i) {
    if (i == 0 || trace.beats[i] - trace.beats[i - 1] > period + period / 8) out.emplace_back();
    out.back().beats.push_back(trace.beats[i]);
  }
  for (std::size_t p = 0; p < out.size(); ++p) {
    const std::uint64_t from = out[p].beats.front(), to = p + 1 < out.size() ? out[p + 1].beats.front() : trace.stop_cycle + 1;
    for (const Edge& e : trace.edges) {
      if (e.cycle >= from && e.cycle < to) out[p].edges.push_back(e);
    }
    out[p].stop_cycle = to - 1;
    out[p].how = "limit";
    out[p].port = 0;
    out[p].ddr = 1;
  }
  return out;
}

// Two clips in turn, each waited for with isPlaying(), then the first looping until stop(): each
// plays as its stream says, isPlaying() turns false on the end's beat (pin 13 rises or falls just
// after it), the loop repeats the clip seamlessly and stop() leaves the pin low.
TEST(Background, TwoClipsInTurnThenALoopThatIsStopped) {
  Board uno_pin8 = board("uno");
  uno_pin8.pin = "PB0";
  SKIP_UNLESS(ARDUINO);
  SKIP_UNLESS(toolchain_of(uno_pin8));
  SKIP_UNLESS(simulator_of(uno_pin8));
  const unsigned rate = 16000;
  const Bytes first = noise(11, 5000, 20), second = noise(23, 3000, 9);
  TempDir dir;
  const fs::path sketch = background_sketch(
      dir, "Turns", {{"first", first}, {"second", second}},
      "#include <BrimletPlayer.h>\n#include \"first.h\"\n#include \"second.h\"\n"
      "BrimletPlayer player(16000);\n"
      "void setup() {\n  pinMode(13, OUTPUT);\n  player.begin(8);\n"
      "  player.start(FIRST);\n  while (player.isPlaying()) {}\n  digitalWrite(13, HIGH);\n"
      "  player.start(SECOND);\n  while (player.isPlaying()) {}\n  digitalWrite(13, LOW);\n"
      "  player.start(FIRST, true);\n  delay(800);\n  player.stop();\n  digitalWrite(13, HIGH);\n}\n"
      "void loop() {}\n");
  CommandResult build = build_sketch(dir.path(), sketch, "uno");
  ASSERT_EQ(build.status, 0) << build.out;
  const fs::path elf = dir / "Turns.ino.elf";
  const std::uint64_t period = period_cycles(uno_pin8, rate);
  const std::uint64_t budget = 16000000 * 2;
  const Trace trace = simulate_avr_elf(uno_pin8, elf, budget, dir / "handlers");
  const Timing t = timing(trace, read_handlers(dir / "handlers"), vectors_of(uno_pin8).player);
  std::cout << t << "\n";
  EXPECT_LE(t.worst, t.other + t.entry);
  const Trace marks = simulate_avr_elf(board("uno"), elf, budget);
  const std::vector<Trace> played = pieces(trace, period);
  ASSERT_EQ(played.size(), 3u) << "the timer should have played three times";
  ASSERT_EQ(marks.edges.size(), 3u);

  const PinLimits limits = background_limits(t);
  const std::vector<LevelRun> first_runs = decode_stream(first), second_runs = decode_stream(second);
  for (const auto& [piece, runs, mark, what] :
       {std::tuple{&played[0], &first_runs, marks.edges[0], "the first clip"}, std::tuple{&played[1], &second_runs, marks.edges[1], "the second"}}) {
    const PinCheck check = players::check_pin(*piece, *runs, period, limits);
    EXPECT_TRUE(check.faults.empty()) << what << ": " << check.summary();
    // isPlaying() turned false with the beat that ended the clip's last sample, not before.
    EXPECT_GT(mark.cycle, piece->beats.back()) << what;
    EXPECT_LT(mark.cycle, piece->beats.back() + period) << what;
  }

  // The loop: the first clip again and again, cut where stop() came, the pin low from there.
  std::vector<LevelRun> looped;
  for (int i = 0; i < 4; ++i) {
    for (const LevelRun& r : first_runs) add_run(looped, r.level, r.samples);
  }
  const std::vector<LevelRun> shown = players::pin_runs(played[2], period);
  ASSERT_GT(total_samples(shown), total_samples(first_runs) + 1) << "the loop did not come round";
  ASSERT_LE(shown.size(), looped.size());
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) ASSERT_EQ(shown[i], looped[i]) << "run " << i << " of the loop";
  EXPECT_EQ(shown.back().level, looped[shown.size() - 1].level);
  EXPECT_LE(shown.back().samples, looped[shown.size() - 1].samples);
  EXPECT_LT(played[2].beats.back(), marks.edges[2].cycle) << "beats after stop()";
  EXPECT_EQ(trace.port, 0) << "stop() left the pin high";
  EXPECT_EQ(trace.ddr, 1);
  std::cout << "the loop played " << total_samples(shown) << " samples (the clip " << total_samples(first_runs)
            << ") before stop()\n";
}

}  // namespace
}  // namespace brimlet::player_test
