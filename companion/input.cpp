/*
 * Gathers the chunks that read_input_chunks hands over into one vector; a read that fails partway
 * gives only the failure.
 */
#include "input.h"

namespace brimlet::companion {

Outcome<std::vector<std::uint8_t>> read_whole_input(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const Done read = read_input_chunks(path, [&](std::span<const std::uint8_t> chunk) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return true;
  });
  if (!read) return Failure{read.why()};
  return bytes;
}

}  // namespace brimlet::companion
