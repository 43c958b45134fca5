// What a prepared recording becomes on the pin: its BIT stream's size, the time it plays, and the
// fidelity figure of what it plays against the source. Pure, like the methods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fidelity.h"

namespace brimlet::prepare {

struct Measured {
  std::size_t stream_bytes = 0;    // the BIT stream, end marker included
  std::uint64_t played = 0;        // sample periods its records play
  std::optional<double> fidelity;  // against the source, see fidelity.h
};

// Measures `samples` as brimlet will stream them, against the source at their rate.
Measured measure(std::span<const std::uint8_t> samples, const BandEnergies& source);

}  // namespace brimlet::prepare
