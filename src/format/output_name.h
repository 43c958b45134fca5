// The name of an input's output: its extension changed to ".BIT", then a-z upper-cased.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlet {

// What every output name ends in.
inline constexpr std::string_view OUTPUT_EXTENSION = ".BIT";

// Writes the output name of `input` into `out` (NUL-terminated) and returns its length, or
// returns 0 when it does not fit in `capacity` bytes.
std::size_t form_output_name(std::string_view input, char* out, std::size_t capacity);

}  // namespace brimlet
