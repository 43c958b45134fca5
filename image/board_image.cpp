#include "board_image.h"

#include <algorithm>
#include <string_view>

#include "bit_stream.h"
#include "flash_image.h"

namespace brimlet::image {
namespace {

using companion::Failure;

// The block's layout, players/common/block.h's.
constexpr std::string_view BLOCK_MAGIC = "BRIMPLAY";
constexpr std::uint16_t BLOCK_VERSION = 1;
constexpr std::size_t BLOCK_A = 10, BLOCK_B = 12, BLOCK_C = 14, BLOCK_LENGTH = 16, BLOCK_SIZE = 20;

std::uint32_t get_le(std::span<const std::uint8_t> at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}

void put_le(std::uint8_t* at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string spelled(const StreamFault& fault) {
  return "not a BIT stream: at byte " + std::to_string(fault.offset) + ", " + fault.what;
}

}  // namespace

std::string image_kind(const companion::Board& board) { return board.player == "rp2040" ? "uf2" : "hex"; }

std::string image_file_name(const std::string& stream, const companion::Board& board) {
  const std::size_t name_at = stream.find_last_of("/\\") == std::string::npos ? 0 : stream.find_last_of("/\\") + 1;
  const std::size_t dot = stream.rfind('.');
  const std::size_t stem = dot == std::string::npos || dot <= name_at ? stream.size() : dot;
  return stream.substr(0, stem) + "." + image_kind(board);
}

std::string prebuilt_name(const companion::Board& board) { return board.name + "." + image_kind(board); }

companion::Outcome<BoardImage> write_board_image(const companion::Board& board,
                                                 std::span<const std::uint8_t> prebuilt,
                                                 std::span<const std::uint8_t> stream, std::uint64_t rate) {
  BoardImage out;
  auto timer = timer_values(board, rate);
  if (!timer) return Failure{"the " + board.name + "'s player cannot play " + std::to_string(rate) + " Hz: " +
                             std::to_string(rate) + " Hz " + timer.why()};
  out.timer = *timer;

  const auto read = read_stream(stream);
  if (const auto* fault = std::get_if<StreamFault>(&read)) return Failure{spelled(*fault)};

  const bool uf2 = image_kind(board) == "uf2";
  const std::string prebuilt_says = "the prebuilt image " + prebuilt_name(board) + " ";
  auto flash = uf2 ? read_uf2(prebuilt) : read_intel_hex(prebuilt);
  if (!flash) return Failure{prebuilt_says + "cannot be read: " + flash.why()};
  const std::uint32_t flash_base = uf2 ? RP2040_FLASH_BASE : 0;
  if (flash->base != flash_base) return Failure{prebuilt_says + "does not start where the flash does"};
  std::vector<std::uint8_t>& bytes = flash->bytes;

  // The block is found by its magic: once, and nowhere else, or the image is not a player's.
  const auto magic = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(BLOCK_MAGIC.data()),
                                                   BLOCK_MAGIC.size());
  auto found = std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end());
  if (found == bytes.end()) return Failure{prebuilt_says + "holds no player's parameter block"};
  if (std::search(found + 1, bytes.end(), magic.begin(), magic.end()) != bytes.end()) {
    return Failure{prebuilt_says + "holds more than one parameter block"};
  }
  const std::size_t block = static_cast<std::size_t>(found - bytes.begin());
  const std::size_t code = block + BLOCK_SIZE;  // the player's bytes, the block's included
  if (code > bytes.size() || block < (uf2 ? std::size_t{256} : std::size_t{0})) {
    return Failure{prebuilt_says + "holds a parameter block where none can be"};
  }
  const auto at = std::span<const std::uint8_t>(bytes).subspan(block);
  if (get_le(at.subspan(8), 2) != BLOCK_VERSION) {
    return Failure{prebuilt_says + "holds a parameter block of version " + std::to_string(get_le(at.subspan(8), 2)) +
                   ", and this writer knows version " + std::to_string(BLOCK_VERSION)};
  }
  // What follows the old stream's guard marker is the file's padding, or on an AVR the C library's
  // exit, which a player never reaches (its main never returns): the new stream is written over
  // it, and the room is reckoned with it, as every player's build reckons it
  // (players/common/fit.sh), so that both roads take the same streams: the flash beyond the image
  // less its stream and the guard marker, in whole records, never more than the table promises.
  const std::size_t old_length = get_le(at.subspan(BLOCK_LENGTH), 4);
  const std::size_t old_end = code + old_length + 2 + old_length % 2;
  if (old_end > bytes.size()) return Failure{prebuilt_says + "ends inside its stream"};
  std::size_t end = bytes.size();
  if (uf2) {
    while (end > old_end && bytes[end - 1] == 0x00) --end;  // the last block's tail
  }
  const std::size_t taken = end - (old_end - code);  // the player's, its stream left out
  std::size_t room = board.flash > taken + 2 ? static_cast<std::size_t>(board.flash) - taken - 2 : 0;
  room -= room % 2;
  room = std::min(room, board.stream_room);
  out.room = room;
  if (stream.size() > room) {
    return Failure{"the stream is " + std::to_string(stream.size()) + " bytes, too large for the " + board.chip +
                   ": it has room for a stream of " + std::to_string(room) + " bytes (" +
                   std::to_string(board.flash) + " bytes of flash, " + std::to_string(taken) + " of them the player's)"};
  }

  bytes.resize(code);
  put_le(bytes.data() + block + BLOCK_A, out.timer.a, 2);
  put_le(bytes.data() + block + BLOCK_B, out.timer.b, 2);
  put_le(bytes.data() + block + BLOCK_C, out.timer.c, 2);
  put_le(bytes.data() + block + BLOCK_LENGTH, static_cast<std::uint32_t>(stream.size()), 4);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  bytes.push_back(0xFF);  // the guard end marker, as a build puts it
  bytes.push_back(0xFF);
  if (bytes.size() % 2 != 0) bytes.push_back(0x00);
  out.file = uf2 ? write_uf2(*flash) : write_intel_hex(*flash);
  return out;
}

}  // namespace brimlet::image

namespace brimlet::image {

std::string flash_instructions(const companion::Board& board, const std::string& file) {
  if (board.player == "rp2040") {
    return "Plug the Pico in with BOOTSEL held: it shows a drive called RPI-RP2.\n"
           "Drag " + file + " onto it; the Pico restarts and plays.\n";
  }
  // The programmer each board's guide uses: the Uno's and the Mega's bootloaders over USB (the
  // Mega's cannot erase, hence -D), an ATtiny85 over ISP with the programmer's clock slowed for
  // a chip that runs at 1 MHz until the player starts (its factory CKDIV8).
  std::string line;
  if (board.name == "uno") line = "avrdude -c arduino -p m328p -P /dev/ttyACM0 -b 115200";
  else if (board.name == "mega") line = "avrdude -c wiring -p m2560 -P /dev/ttyACM0 -b 115200 -D";
  else line = "avrdude -c usbasp -p t85 -B 10";
  const std::string how = board.player == "attiny85" ? "Wire an ISP programmer (a USBasp here) to the ATtiny85, then:\n"
                                                     : "Plug the board in over USB (/dev/ttyACM0 here; on Windows its COM port), then:\n";
  // A name a shell would split or read is quoted as a whole argument.
  const bool plain = std::all_of(file.begin(), file.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
  });
  std::string argument = "flash:w:" + file + ":i";
  if (!plain) {
    std::string quoted = "'";
    for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    argument = quoted + "'";
  }
  return how + line + " -U " + argument + "\n";
}

}  // namespace brimlet::image
