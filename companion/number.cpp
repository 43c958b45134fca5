/*
 * Reads decimal digits into a 64-bit count, refusing overflow before the range is looked at.
 */
#include "number.h"

namespace brimlet::companion {

std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t low, std::uint64_t high) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication can wrap: after 1844674407370955161 a digit 5 still fits, a
    // 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace brimlet::companion
