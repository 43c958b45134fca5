// The board-image writer (image/): its one computation of the timer's values held to the
// Makefiles' (`make timer`) and the Arduino library's (BrimletTimer.h) at every boundary, its
// Intel HEX and UF2 against what it reads back and what it refuses, and the board image against
// the stream, the rate and the room it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "../../players/arduino/BrimletPlayer/src/BrimletTimer.h"
#include "board_image.h"
#include "board_table.h"
#include "flash_image.h"
#include "player_support.h"
#include "timer.h"

namespace brimlet::player_test {
namespace {

using image::TimerValues;

companion::Board row_of(const std::string& name) {
  static const auto table = [] {
    const Bytes text = test::read_file(BRIMLET_PLAYERS_DIR "/common/boards.tsv");
    auto boards = companion::parse_boards(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!boards) throw std::runtime_error("boards.tsv: " + boards.why());
    return *boards;
  }();
  auto b = companion::find_board(table, name);
  if (!b) throw std::invalid_argument(b.why());
  return *b;
}

// The rates where a player's choice changes: where a prescaler's (or divider's) count stops
// fitting 16 bits, for each prescaler, one below and one above; where the count reaches the
// loop's floor; the ends of what the player takes; and the bundled recordings' rates.
std::vector<std::uint64_t> boundary_rates(const companion::Board& b) {
  std::set<std::uint64_t> rates = {8000, 11025, 16000, 22050, 44100, 1, 2, 100};
  const std::uint64_t clock = b.clock_hz;
  std::vector<std::uint64_t> units;
  if (b.player == "avr") units = {1, 8, 64, 256, 1024};
  if (b.player == "rp2040") {
    for (std::uint64_t d = 1; d <= 256; ++d) units.push_back(d);
  }
  if (b.player == "attiny85") {
    // Where the number of periods of 256 counts steps up, and the most periods the block holds.
    for (std::uint64_t pieces : {1u, 2u, 3u, 100u, 65535u}) {
      const std::uint64_t r = clock / (256 * pieces);
      for (std::uint64_t d : {r - 1, r, r + 1}) {
        if (r > 0 && d > 0) rates.insert(d);
      }
    }
  }
  for (std::uint64_t unit : units) {
    // The rate below which round(clock / (unit * rate)) passes 65536.
    const std::uint64_t r = (2 * clock + 2 * 65536 * unit) / (2 * 65536 * unit + unit);
    for (std::uint64_t d : {r - 1, r, r + 1}) {
      if (d > 0) rates.insert(d);
    }
  }
  const std::uint64_t top = clock / image::min_period(b);
  for (std::uint64_t d : {top - 1, top, top + 1, top + 1000}) rates.insert(d);
  return {rates.begin(), rates.end()};
}

// `make timer` for the board at the rate: "A B C CYCLES", or nothing with its message when the
// Makefile refuses the rate.
CommandResult make_timer(const Board& b, std::uint64_t rate) {
  std::vector<std::string> argv = {"env", "-u", "MAKEFLAGS", "-u", "MAKELEVEL", "make", "-s", "-C",
                                   player_dir(b).string(), "timer", "RATE=" + std::to_string(rate)};
  if (b.player == "avr") argv.push_back("BOARD=" + b.board);
  return run_command(argv);
}

TEST(ImageTimer, TheMakefilesAndTheWriterAgreeAtEveryBoundary) {
  SKIP_UNLESS(test::AVR_TOOLCHAIN) << " (make)";
  std::size_t compared = 0, refused = 0;
  for (const Board& b : boards()) {
    const companion::Board row = row_of(b.board);
    for (std::uint64_t rate : boundary_rates(row)) {
      SCOPED_TRACE(b.board + " at " + std::to_string(rate) + " Hz");
      const auto ours = image::timer_values(row, rate);
      const CommandResult theirs = make_timer(b, rate);
      if (!ours) {
        EXPECT_NE(theirs.status, 0) << "the writer refuses (" << ours.why() << ") what the Makefile takes: " << theirs.out;
        // Both say the same about a rate too fast or too slow.
        EXPECT_NE(theirs.out.find(ours.why().substr(ours.why().find(' ') + 1, 20)), std::string::npos)
            << ours.why() << " / " << theirs.out;
        ++refused;
        continue;
      }
      ASSERT_EQ(theirs.status, 0) << "the Makefile refuses what the writer takes: " << theirs.out;
      std::istringstream words(theirs.out);
      std::uint64_t a = 0, bb = 0, c = 0, cycles = 0;
      words >> a >> bb >> c >> cycles;
      EXPECT_EQ(ours->a, a);
      EXPECT_EQ(ours->b, bb);
      EXPECT_EQ(ours->c, c);
      EXPECT_EQ(ours->cycles, cycles);
      // And the tests' own model of the timer, which every simulator proof judges by.
      EXPECT_EQ(ours->cycles, period_cycles(b, static_cast<unsigned>(rate)));
      ++compared;
    }
  }
  std::cout << compared << " rates compared with the Makefiles, " << refused << " refused by both\n";
}

TEST(ImageTimer, TheArduinoLibraryAgreesOnTheUnoAndTheMega) {
  for (const char* name : {"uno", "mega"}) {
    const companion::Board row = row_of(name);
    for (std::uint64_t rate : boundary_rates(row)) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate) + " Hz");
      const BrimletTimer arduino = brimlet_timer(static_cast<uint32_t>(row.clock_hz), static_cast<uint32_t>(rate));
      const auto ours = image::timer_values(row, rate);
      if (!ours) {
        // The library refuses at play() what leaves fewer than 64 cycles, and has no timer below.
        EXPECT_TRUE(arduino.period == 0 || arduino.period < image::min_period(row)) << ours.why();
        continue;
      }
      EXPECT_EQ(arduino.clock_select, ours->a);
      EXPECT_EQ(arduino.top, ours->b);
      EXPECT_EQ(arduino.period, ours->cycles);
    }
  }
}

TEST(ImageTimer, RefusesWhatNoPlayerCanKeep) {
  const struct {
    const char* board;
    std::uint64_t rate;
    const char* says;
  } cases[] = {
      {"uno", 300000, "leaves 53 cycles a sample; the player needs at least 64, so 250000 Hz at most"},
      {"attiny85", 200000, "leaves 40 cycles a sample; the player needs at least 64, so 125000 Hz at most"},
      {"attiny85", 0, "is not a rate"},
      {"pico", 200000, "leaves 625 cycles a sample; the player needs at least 1000, so 125000 Hz at most"},
      {"pico", 7, "is below what the PWM can count at 125 MHz"},
  };
  for (const auto& c : cases) {
    const auto refused = image::timer_values(row_of(c.board), c.rate);
    ASSERT_FALSE(refused) << c.board << " at " << c.rate;
    EXPECT_NE(refused.why().find(c.says), std::string::npos) << refused.why();
  }
  companion::Board other = row_of("pico");
  other.clock_hz = 133'000'000;
  EXPECT_FALSE(image::timer_values(other, 11025)) << "the player sets clk_sys to 125 MHz";
}

TEST(FlashImage, IntelHexRoundTripsAcrossSixtyFourKilobytes) {
  image::FlashImage flash;
  for (std::size_t i = 0; i < 70000; ++i) flash.bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  const std::vector<std::uint8_t> hex = image::write_intel_hex(flash);
  const std::string text(hex.begin(), hex.end());
  // The address record of the second 64 KB, and the end record last.
  EXPECT_NE(text.find(":020000040001F9\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
  const auto back = image::read_intel_hex(hex);
  ASSERT_TRUE(back) << back.why();
  EXPECT_EQ(back->base, 0u);
  EXPECT_EQ(back->bytes, flash.bytes);
}

TEST(FlashImage, IntelHexRefusesWhatIsNotOneImage) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {":0400000001020304F2\r\n:00000001FF\r\n", ""},
      {":0400000001020304F3\r\n:00000001FF\r\n", "line 1: its checksum does not check out"},
      {":0400000001020304F2\r\n", "no end record"},
      {":0400000001020304F2\r\n:0400080001020304EA\r\n:00000001FF\r\n", "line 2: the image is not one piece"},
      {"0400000001020304F2\r\n:00000001FF\r\n", "line 1: not an Intel HEX record"},
      {":0500000001020304F1\r\n:00000001FF\r\n", "its length is not what it says"},
      {":00000001FF\r\n:0400000001020304F2\r\n", "a record after the end record"},
      {":00000001FF\r\n", "it holds no data"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const auto read = image::read_intel_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (std::string(c.says).empty()) {
      ASSERT_TRUE(read) << read.why();
      EXPECT_EQ(read->bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
      continue;
    }
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.why().find(c.says), std::string::npos) << read.why();
  }
}

TEST(FlashImage, Uf2RoundTripsAndRefusesAnotherFamily) {
  image::FlashImage flash{image::RP2040_FLASH_BASE, {}};
  for (std::size_t i = 0; i < 700; ++i) flash.bytes.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint8_t> uf2 = image::write_uf2(flash);
  ASSERT_EQ(uf2.size(), 3u * 512);
  const auto back = image::read_uf2(uf2);
  ASSERT_TRUE(back) << back.why();
  EXPECT_EQ(back->base, image::RP2040_FLASH_BASE);
  ASSERT_EQ(back->bytes.size(), 768u);  // the last block's tail, 0
  EXPECT_TRUE(std::equal(flash.bytes.begin(), flash.bytes.end(), back->bytes.begin()));
  EXPECT_TRUE(std::all_of(back->bytes.begin() + 700, back->bytes.end(), [](std::uint8_t b) { return b == 0; }));

  std::vector<std::uint8_t> other = uf2;
  other[512 + 28] ^= 1;  // block 1's family
  EXPECT_NE(image::read_uf2(other).why().find("block 1: not for the RP2040"), std::string::npos);
  other = uf2;
  other[1024 + 12] += 1;  // block 2 out of place
  EXPECT_NE(image::read_uf2(other).why().find("block 2:"), std::string::npos);
  other = uf2;
  other.pop_back();
  EXPECT_FALSE(image::read_uf2(other));
}

// The prebuilt image this build made for the board, or why there is none.
const test::Prerequisite& image_of(const Board& b);

const test::Prerequisite AVR_IMAGES("AVR_IMAGES", [] {
  return fs::exists(fs::path(BRIMLET_IMAGES_DIR) / "uno.hex")
             ? std::string()
             : "no prebuilt AVR images in " BRIMLET_IMAGES_DIR + test::installed_by("gcc-avr avr-libc", "package", true);
});
const test::Prerequisite PICO_IMAGE("PICO_IMAGE", [] {
  return fs::exists(fs::path(BRIMLET_IMAGES_DIR) / "pico.uf2")
             ? std::string()
             : "no prebuilt Pico image in " BRIMLET_IMAGES_DIR +
                   test::installed_by("gcc-arm-none-eabi libnewlib-arm-none-eabi", "package", true);
});
const test::Prerequisite& image_of(const Board& b) { return b.player == "rp2040" ? PICO_IMAGE : AVR_IMAGES; }

Bytes prebuilt(const companion::Board& b) { return test::read_file(fs::path(BRIMLET_IMAGES_DIR) / image::prebuilt_name(b)); }

class BoardImage : public testing::TestWithParam<std::string> {};

// The room the writer gives is the table's, as the Makefile builds give it: a stream of exactly
// that size is written, one record more is refused with both sizes.
TEST_P(BoardImage, TheTablesRoomFitsAndOneRecordMoreIsRefused) {
  const companion::Board row = row_of(GetParam());
  SKIP_UNLESS(image_of(board(row.name)));
  const Bytes image = prebuilt(row);
  const auto fits = image::write_board_image(row, image, filler(row.stream_room), 11025);
  ASSERT_TRUE(fits) << fits.why();
  EXPECT_EQ(fits->room, row.stream_room);
  const auto more = image::write_board_image(row, image, filler(row.stream_room + 2), 11025);
  ASSERT_FALSE(more);
  EXPECT_NE(more.why().find("the stream is " + std::to_string(row.stream_room + 2) + " bytes, too large for the " +
                            row.chip + ": it has room for a stream of " + std::to_string(row.stream_room) + " bytes"),
            std::string::npos)
      << more.why();
}

// What the strict reader refuses, with the offset, and the block set as the timer says.
TEST_P(BoardImage, RefusesAMalformedStreamAndFillsTheBlock) {
  const companion::Board row = row_of(GetParam());
  SKIP_UNLESS(image_of(board(row.name)));
  const Bytes image = prebuilt(row);
  const struct {
    Bytes stream;
    const char* says;
  } bad[] = {
      {{}, "not a BIT stream: at byte 0"},
      {{0x80, 0x03, 0x00}, "not a BIT stream: at byte 2"},
      {{0x80, 0x03, 0x00, 0x02}, "not a BIT stream: at byte 4"},
      {{0x80, 0x03, 0x41, 0x02, 0xFF, 0xFF}, "not a BIT stream: at byte 2"},
      {{0x80, 0x00, 0xFF, 0xFF}, "not a BIT stream: at byte 1"},
      {{0x80, 0x03, 0xFF, 0xFF, 0x00}, "not a BIT stream: at byte 4"},
  };
  for (const auto& c : bad) {
    const auto refused = image::write_board_image(row, image, c.stream, 11025);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.why().find(c.says), std::string::npos) << refused.why();
  }

  const Bytes stream = stream_of({{0x80, 3}, {0x00, 9}, {0x80, 1}});
  const auto written = image::write_board_image(row, image, stream, 22050);
  ASSERT_TRUE(written) << written.why();
  const auto flash = row.player == "rp2040" ? image::read_uf2(written->file) : image::read_intel_hex(written->file);
  ASSERT_TRUE(flash) << flash.why();
  const std::string magic = "BRIMPLAY";
  const auto at = std::search(flash->bytes.begin(), flash->bytes.end(), magic.begin(), magic.end());
  ASSERT_NE(at, flash->bytes.end());
  const std::size_t block = static_cast<std::size_t>(at - flash->bytes.begin());
  auto u16 = [&](std::size_t offset) { return flash->bytes[block + offset] | flash->bytes[block + offset + 1] << 8; };
  const auto timer = image::timer_values(row, 22050);
  ASSERT_TRUE(timer);
  EXPECT_EQ(u16(8), 1);
  EXPECT_EQ(u16(10), timer->a);
  EXPECT_EQ(u16(12), timer->b);
  EXPECT_EQ(u16(14), timer->c);
  EXPECT_EQ(u16(16), static_cast<int>(stream.size()));
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), flash->bytes.begin() + static_cast<std::ptrdiff_t>(block) + 20));
  EXPECT_EQ(flash->bytes[block + 20 + stream.size()], 0xFF);
  EXPECT_EQ(flash->bytes[block + 21 + stream.size()], 0xFF);
  if (row.player == "rp2040") {
    // The boot block is the prebuilt image's, its CRC with it.
    const auto before = image::read_uf2(image);
    ASSERT_TRUE(before);
    EXPECT_TRUE(std::equal(before->bytes.begin(), before->bytes.begin() + 256, flash->bytes.begin()));
  }

  const auto fast = image::write_board_image(row, image, stream, 10'000'000);
  ASSERT_FALSE(fast);
  EXPECT_NE(fast.why().find("player cannot play 10000000 Hz"), std::string::npos) << fast.why();

  // An image that is not a player's.
  const Bytes other = row.player == "rp2040" ? image::write_uf2({image::RP2040_FLASH_BASE, Bytes(1024, 0x5A)})
                                             : image::write_intel_hex({0, Bytes(64, 0x5A)});
  const auto none = image::write_board_image(row, other, stream, 11025);
  ASSERT_FALSE(none);
  EXPECT_NE(none.why().find("holds no player's parameter block"), std::string::npos) << none.why();
  const auto garbage = image::write_board_image(row, stream, stream, 11025);
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.why().find("cannot be read"), std::string::npos) << garbage.why();
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardImage, testing::Values("uno", "mega", "attiny85", "pico"));

}  // namespace
}  // namespace brimlet::player_test
