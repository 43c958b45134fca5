#include "output_name.h"

#include <cstring>

namespace brimlet {

std::size_t form_output_name(std::string_view input, char* out, std::size_t capacity) {
  std::size_t keep = input.size();
  const std::size_t last = input.find_last_of("./\\:");
  // Only a '.' that ends a stem cuts: not one that opens the name or follows a separator.
  if (last != std::string_view::npos && input[last] == '.' && last != 0 &&
      input[last - 1] != '/' && input[last - 1] != '\\')
    keep = last;

  const std::size_t length = keep + OUTPUT_EXTENSION.size();
  if (length + 1 > capacity) return 0;
  std::memcpy(out, input.data(), keep);
  std::memcpy(out + keep, OUTPUT_EXTENSION.data(), OUTPUT_EXTENSION.size());
  out[length] = '\0';
  for (std::size_t k = 0; k < length; ++k)
    if (out[k] >= 'a' && out[k] <= 'z') out[k] = static_cast<char>(out[k] - 'a' + 'A');
  return length;
}

}  // namespace brimlet
