// The name of an input's output: its extension changed to ".BIT", then a-z upper-cased.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimlet {

// What every output name ends in.
inline constexpr std::string_view OUTPUT_EXTENSION = ".BIT";

// Writes the output name of `input` into `out` (NUL-terminated) and returns its length, or
// returns 0 when it does not fit in `capacity` bytes.
std::size_t form_output_name(std::string_view input, char* out, std::size_t capacity);

// The output name of `input` as a string, for the code that may allocate (brimlet's own road
// keeps to a fixed buffer). The name is never longer than the input and its new extension.
inline std::string output_name(std::string_view input) {
  std::string out(input.size() + OUTPUT_EXTENSION.size() + 1, '\0');
  out.resize(form_output_name(input, out.data(), out.size()));
  return out;
}

}  // namespace brimlet
