// Numbers as the companions' lines write them. Pure, for the page as much as the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brimlet::companion {

// 4210 -> "4,210".
inline std::string grouped(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

}  // namespace brimlet::companion
