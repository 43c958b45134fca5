/*
 * Turns flash images into Intel HEX or UF2 bytes and back. Both readers build one contiguous
 * FlashImage: the first data record or block fixes its base, and each later one must continue
 * where the bytes so far end, or reading stops with a Failure naming the line or block. The
 * writers cut an image into records or blocks again and take its base and bytes as given. No state
 * is shared between calls.
 */
#include "flash_image.h"

#include <algorithm>

namespace brimlet::image {
namespace {

using companion::Failure;

// Gives -1 for a byte that is no hex digit, so that read_intel_hex can refuse the record. Small
// letters are taken too, though put_hex writes capitals.
int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void put_hex(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back(static_cast<std::uint8_t>(digits[byte >> 4]));
  out.push_back(static_cast<std::uint8_t>(digits[byte & 15]));
}

// Count, address, type and data pass through put, which adds each to sum. The checksum is the
// sum's negative, so that all bytes of a record add up to 0 modulo 256: the end record sums to 1,
// which gives FF and the line :00000001FF. The count is one byte, so data may hold at most 255
// bytes; the callers here pass 16 or fewer.
void put_record(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t address,
                std::span<const std::uint8_t> data) {
  out.push_back(':');
  std::uint8_t sum = 0;
  auto put = [&](std::uint8_t byte) {
    put_hex(out, byte);
    sum = static_cast<std::uint8_t>(sum + byte);
  };
  put(static_cast<std::uint8_t>(data.size()));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address & 0xFF));
  put(type);
  for (std::uint8_t byte : data) put(byte);
  put_hex(out, static_cast<std::uint8_t>(-sum));
  out.push_back('\r');
  out.push_back('\n');
}

// Little-endian, as UF2 stores its words. The casts come before the shifts because a byte of 128
// or more shifted left by 24 would not fit an int. The span must hold four bytes.
std::uint32_t get32(std::span<const std::uint8_t> at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t UF2_MAGIC_START0 = 0x0A324655;
constexpr std::uint32_t UF2_MAGIC_START1 = 0x9E5D5157;
constexpr std::uint32_t UF2_MAGIC_END = 0x0AB16F30;
constexpr std::uint32_t UF2_FLAG_FAMILY_ID = 0x00002000;
constexpr std::size_t UF2_BLOCK = 512;
constexpr std::size_t UF2_PAYLOAD = 256;

}  // namespace

companion::Outcome<FlashImage> read_intel_hex(std::span<const std::uint8_t> text) {
  FlashImage image;
  std::uint32_t upper = 0;  // from a type 02 or 04 record
  bool ended = false;
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    std::span<const std::uint8_t> record = text.subspan(at, end - at);
    // Lands one past the end of the text when the last line has no newline; the loop's condition
    // then stops it.
    at = end + 1;
    ++line;
    if (!record.empty() && record.back() == '\r') record = record.first(record.size() - 1);
    if (record.empty()) continue;
    const std::string where = "line " + std::to_string(line);
    if (ended) return Failure{where + ": a record after the end record"};
    // The shortest record is a colon and five bytes (count, two of address, type, checksum), so 11
    // characters, and a colon plus digit pairs is always odd in length. This is also what lets
    // bytes[0] to bytes[3] be read below.
    if (record[0] != ':' || record.size() < 11 || record.size() % 2 == 0) {
      return Failure{where + ": not an Intel HEX record"};
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 1; k + 1 < record.size(); k += 2) {
      const int high = hex_digit(record[k]), low = hex_digit(record[k + 1]);
      if (high < 0 || low < 0) return Failure{where + ": not an Intel HEX record"};
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return Failure{where + ": its checksum does not check out"};
    const std::size_t count = bytes[0];
    if (bytes.size() != count + 5) return Failure{where + ": its length is not what it says"};
    const std::uint32_t offset = static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
    const std::span<const std::uint8_t> data = std::span<const std::uint8_t>(bytes).subspan(4, count);
    switch (bytes[3]) {
      case 0x00: {
        const std::uint32_t address = upper + offset;
        // The first data record may start anywhere and sets base. After 16 bytes from 0x100, the
        // next record must be at 0x110.
        if (address != image.base + image.bytes.size() && !image.bytes.empty()) {
          return Failure{where + ": the image is not one piece (a record at address " + std::to_string(address) + ")"};
        }
        if (image.bytes.empty()) image.base = address;
        image.bytes.insert(image.bytes.end(), data.begin(), data.end());
        break;
      }
      case 0x01:
        ended = true;
        break;
      case 0x02:
      case 0x04:
        if (count != 2) return Failure{where + ": an address record of " + std::to_string(count) + " bytes"};
        // Type 02 gives a segment in units of 16 bytes, type 04 the upper half of the address:
        // 0x1000 in the one and 0x0001 in the other both make 0x10000.
        upper = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << (bytes[3] == 0x02 ? 4 : 16);
        break;
      case 0x03:
      case 0x05:
        break;
      default:
        return Failure{where + ": a record of unknown type " + std::to_string(bytes[3])};
    }
  }
  // A text cut short at a line's end has good checksums throughout; the absent end record is what
  // gives it away.
  if (!ended) return Failure{"it has no end record"};
  if (image.bytes.empty()) return Failure{"it holds no data"};
  return image;
}

std::vector<std::uint8_t> write_intel_hex(const FlashImage& image) {
  std::vector<std::uint8_t> out;
  std::uint32_t upper = 0;
  for (std::size_t at = 0; at < image.bytes.size();) {
    const std::uint32_t address = image.base + static_cast<std::uint32_t>(at);
    if ((address & 0xFFFF0000u) != upper) {
      upper = address & 0xFFFF0000u;
      const std::uint8_t segment[2] = {static_cast<std::uint8_t>(upper >> 24), static_cast<std::uint8_t>(upper >> 16)};
      put_record(out, 0x04, 0, segment);
    }
    // A line never crosses into the next 64 KB, whose address record comes first.
    const std::size_t room = 0x10000 - (address & 0xFFFF);
    // At address 0xFFF8 the room is 8, so the line takes 8 bytes and the next starts at 0x10000,
    // behind a new address record.
    const std::size_t n = std::min({std::size_t{16}, image.bytes.size() - at, room});
    put_record(out, 0x00, static_cast<std::uint16_t>(address & 0xFFFF),
               std::span<const std::uint8_t>(image.bytes).subspan(at, n));
    at += n;
  }
  put_record(out, 0x01, 0, {});
  return out;
}

companion::Outcome<FlashImage> read_uf2(std::span<const std::uint8_t> file) {
  if (file.empty() || file.size() % UF2_BLOCK != 0) return Failure{"it is not a whole number of 512-byte UF2 blocks"};
  FlashImage image;
  const std::size_t blocks = file.size() / UF2_BLOCK;
  for (std::size_t n = 0; n < blocks; ++n) {
    const auto block = file.subspan(n * UF2_BLOCK, UF2_BLOCK);
    const std::string where = "block " + std::to_string(n);
    if (get32(block.subspan(0)) != UF2_MAGIC_START0 || get32(block.subspan(4)) != UF2_MAGIC_START1 ||
        get32(block.subspan(508)) != UF2_MAGIC_END) {
      return Failure{where + ": not a UF2 block"};
    }
    // The word at 28 is a family id only when the flag is set, so the flag is tested first.
    if (!(get32(block.subspan(8)) & UF2_FLAG_FAMILY_ID) || get32(block.subspan(28)) != RP2040_FAMILY_ID) {
      return Failure{where + ": not for the RP2040"};
    }
    const std::uint32_t address = get32(block.subspan(12));
    // Each block carries its number and the total, so a file cut short at a block boundary is
    // refused: two blocks left of three still say three.
    if (get32(block.subspan(16)) != UF2_PAYLOAD || get32(block.subspan(20)) != n || get32(block.subspan(24)) != blocks) {
      return Failure{where + ": not the block of 256 bytes that should come there"};
    }
    if (n == 0) image.base = address;
    if (address != image.base + n * UF2_PAYLOAD) return Failure{where + ": the image is not one piece"};
    const auto payload = block.subspan(32, UF2_PAYLOAD);
    image.bytes.insert(image.bytes.end(), payload.begin(), payload.end());
  }
  return image;
}

std::vector<std::uint8_t> write_uf2(const FlashImage& image) {
  // Rounds up: 300 bytes make 2 blocks, the second with 44 bytes of image. Reading that file back
  // gives 512 bytes, as the zeros count as payload.
  const std::size_t blocks = (image.bytes.size() + UF2_PAYLOAD - 1) / UF2_PAYLOAD;
  std::vector<std::uint8_t> out(blocks * UF2_BLOCK, 0);
  for (std::size_t n = 0; n < blocks; ++n) {
    std::uint8_t* block = out.data() + n * UF2_BLOCK;
    const std::size_t from = n * UF2_PAYLOAD;
    const std::size_t bytes = std::min(UF2_PAYLOAD, image.bytes.size() - from);
    put32(block + 0, UF2_MAGIC_START0);
    put32(block + 4, UF2_MAGIC_START1);
    put32(block + 8, UF2_FLAG_FAMILY_ID);
    put32(block + 12, image.base + static_cast<std::uint32_t>(from));
    put32(block + 16, UF2_PAYLOAD);
    put32(block + 20, static_cast<std::uint32_t>(n));
    put32(block + 24, static_cast<std::uint32_t>(blocks));
    put32(block + 28, RP2040_FAMILY_ID);
    std::copy_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes, block + 32);
    put32(block + 508, UF2_MAGIC_END);
  }
  return out;
}

}  // namespace brimlet::image
