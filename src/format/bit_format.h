// What the BIT format and brimlet's view of a recording fix, known here once: how an input is
// read, the two levels, the end marker and the longest record. Pure and header-only, so that
// anything from firmware tools to the page can take it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brimlet {

// An input is a fixed header, skipped unread, then raw 8-bit samples up to this many.
inline constexpr std::size_t HEADER_SIZE = 44;
inline constexpr std::size_t MAX_SAMPLES = 40 * 1048576;  // 41,943,040

// Level bytes of a record and the end marker, which a level byte can never be.
inline constexpr std::uint8_t ZERO = 0x00;
inline constexpr std::uint8_t ONE = 0x80;
inline constexpr std::uint8_t FEND = 0xFF;

// Longest run one record can carry; longer runs are cut to it, never split.
inline constexpr std::uint32_t MAX_RUN = 255;

// 0x00 and 0x80 are the low level, every other value the high one.
constexpr std::uint8_t level_of(std::uint8_t v) { return (v & 0x7F) != 0 ? ONE : ZERO; }

}  // namespace brimlet
