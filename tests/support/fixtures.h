// Recordings the tests share: the song every test converts where any recording will do, with its
// stream written out by hand, and the samples of small and of large inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "bytes.h"

namespace brimlet::test {

// Two mid-scale samples, one high, three at the bottom ...
extern const Bytes SONG;
// ... and the stream they make: 00 02, 80 01, 00 03, FF FF.
extern const Bytes SONG_BIT;

// A small input's samples, told apart by `seed`: one write of output.
Bytes small_samples(std::uint8_t seed);

// Samples whose every neighbour differs: the stream is twice as long as the input, so a few MiB
// of input give an output written in several blocks.
Bytes alternating(std::size_t count);

// The bundled examples (BRIMLET_EXAMPLES): recordings, and under expected/ the streams they give.
std::filesystem::path examples_dir();

}  // namespace brimlet::test
