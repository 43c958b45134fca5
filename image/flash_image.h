// A player's image as the bytes of flash it programs, read from and written as the two files a
// board takes: Intel HEX (what avrdude flashes into an AVR) and UF2 (what a Pico's USB drive
// takes: 512-byte blocks of 256 bytes each, with the RP2040's family id).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "failure.h"

namespace brimlet::image {

// Flash from `base` on, contiguous: the image's first byte is at `base`.
struct FlashImage {
  std::uint32_t base = 0;
  std::vector<std::uint8_t> bytes;
};

inline constexpr std::uint32_t RP2040_FAMILY_ID = 0xE48BFF56;
inline constexpr std::uint32_t RP2040_FLASH_BASE = 0x10000000;

// The data records of an Intel HEX text (types 00, 01, 02, 04; 03 and 05, a start address, are
// not flash), each checksum checked. A gap between records is refused: a player's image is one
// piece from address 0.
companion::Outcome<FlashImage> read_intel_hex(std::span<const std::uint8_t> text);
// 16 data bytes a line, with an extended linear address record before each 64 KB beyond the first.
std::vector<std::uint8_t> write_intel_hex(const FlashImage& image);

// The payloads of a UF2 file for the RP2040, laid into flash in order; blocks of another family,
// of another payload size or out of order are refused.
companion::Outcome<FlashImage> read_uf2(std::span<const std::uint8_t> file);
// The image as UF2 for the RP2040, its last block's tail 0.
std::vector<std::uint8_t> write_uf2(const FlashImage& image);

}  // namespace brimlet::image
