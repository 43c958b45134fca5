// The companions' one reading of a number on a command line (a rate, a budget of bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brimlet::companion {

// A whole number from `low` to `high`, written in decimal digits alone and filling all of `text`:
// no sign, no blank, no base prefix, nothing after it, so a typo cannot pass for a number.
std::optional<std::uint64_t> parse_count(std::string_view text, std::uint64_t low, std::uint64_t high);

}  // namespace brimlet::companion
