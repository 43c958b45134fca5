// The BIT stream: every sample reduced to one of two levels, equal neighbours merged into runs,
// each run written as (level, length) and the stream closed by FEND FEND.
//
// Pure: samples come from memory and bytes leave through a sink, in blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bit_format.h"

namespace brimlet {

// Receives the stream in blocks; answers false to stop the encoder (the receiver keeps why).
class ByteSink {
 public:
  virtual bool put(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~ByteSink() = default;
};

// The smallest block the encoders accept: room for the records of one stretch of samples.
inline constexpr std::size_t MIN_BLOCK = 512;

// Writes the BIT stream of `samples` to `sink`, assembling it in `block` (at least MIN_BLOCK
// bytes). Every byte reaches the sink before it returns true; false means the sink refused a
// block and nothing more was offered.
bool encode(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block, ByteSink& sink);

// One compare per sample, the format's own definition: what every faster encoder must match.
bool encode_reference(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                      ByteSink& sink);

// The encoders built into this binary, all with encode's contract and all giving the same
// bytes; they differ only in speed and in what the processor must offer. Blocks may be cut at
// other places than the reference cuts them.
using EncodeFn = bool (*)(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                          ByteSink& sink);

struct EncoderVariant {
  const char* name;
  EncodeFn run;
  bool usable;  // this processor can execute it
};

// Reference first, then from the plainest to the fastest; fixed for the life of the process.
std::span<const EncoderVariant> encoder_variants();

// The fastest usable variant: the one encode runs, chosen once per process.
const EncoderVariant& chosen_encoder();

}  // namespace brimlet
