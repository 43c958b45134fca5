// What a prepared recording becomes on the pin: its BIT stream's size, the time it plays, and the
// battery's scores of what it plays against the recording. Pure, like the methods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fidelity.h"

namespace brimlet::prepare {

struct Measured {
  std::size_t stream_bytes = 0;  // the BIT stream, end marker included
  std::uint64_t played = 0;      // sample periods its records play
  Scores scores;                 // against the recording, see fidelity.h
};

// What brimlet and the preview play of `samples`: the preview's rendering, 16-bit.
std::vector<std::int16_t> rendering_of(std::span<const std::uint8_t> samples);

// Measures `samples` at `rate` as brimlet will stream them, against the recording. A stream of
// more than `budget` bytes is not judged (no scores): it cannot be chosen, and judging is most
// of the time a try takes.
Measured measure(std::span<const std::uint8_t> samples, int rate, const Reference& recording,
                 std::optional<std::size_t> budget = std::nullopt);

}  // namespace brimlet::prepare
