/*
 * Builds the sample data shared by the tests and finds the bundled examples through the
 * environment.
 */
#include "fixtures.h"

#include <cstdlib>
#include <stdexcept>

namespace brimlet::test {

const Bytes SONG = {0x80, 0x80, 0xFF, 0x00, 0x00, 0x00};
const Bytes SONG_BIT = {0x00, 0x02, 0x80, 0x01, 0x00, 0x03, 0xFF, 0xFF};

Bytes small_samples(std::uint8_t seed) { return {0x80, seed, seed, 0x00, 0x40, 0x40, 0x40}; }

Bytes alternating(std::size_t count) {
  Bytes samples(count);
  // A count of 4 gives 00 40 00 40; a count of 0 gives no samples.
  for (std::size_t k = 0; k < count; ++k) samples[k] = k % 2 == 0 ? 0x00 : 0x40;
  return samples;
}

std::filesystem::path examples_dir() {
  const char* examples = std::getenv("BRIMLET_EXAMPLES");
  // An unset variable throws, so the caller gets no path.
  if (examples == nullptr) throw std::runtime_error("BRIMLET_EXAMPLES is not set");
  return examples;
}

}  // namespace brimlet::test
