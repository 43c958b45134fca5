// The encoder against the stream format itself: whatever the samples and the block size, the
// stream decodes to the input's runs (each length capped, none split), every variant gives the
// reference's bytes, no block handed over is larger than the block, and a sink that refuses a
// block stops the encoder at once.
//
// Input: byte 0 picks the block size and where the sink refuses; byte 1 picks how the rest
// becomes samples: as they are; as (value, count) pairs, so that short inputs reach runs far past
// the cap; or repeated many times over, so that short inputs fill many blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "level_encoder.h"
#include "recording_sink.h"
#include "stream_oracle.h"

namespace {

using brimlet::test::Bytes;
using brimlet::test::Recorder;

[[noreturn]] void fail() { std::abort(); }
void require(bool holds) {
  if (!holds) fail();
}

// What every encoder must keep to whatever it is given: no block larger than the block, none
// empty, nothing offered after a refusal.
void require_blocks_kept(const Recorder& sink, std::size_t block_size) {
  for (std::size_t size : sink.sizes) require(size > 0 && size <= block_size);
  require(sink.offered_after_refusal() == 0);
}

constexpr std::size_t MOST_SAMPLES = 1 << 20;

Bytes samples_from(const std::uint8_t* data, std::size_t size, std::uint8_t how) {
  Bytes samples;
  switch (how >> 6) {
    case 1:
      for (std::size_t k = 0; k + 1 < size && samples.size() < MOST_SAMPLES; k += 2)
        samples.insert(samples.end(), std::size_t{data[k + 1]} * 8 + 1, data[k]);
      break;
    case 2:
      for (std::size_t copies = 1 + (how & 0x3Fu) * 16; copies > 0 && samples.size() < MOST_SAMPLES; --copies)
        samples.insert(samples.end(), data, data + size);
      break;
    default:
      samples.assign(data, data + size);
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Block sizes from the smallest allowed up, a few of them odd; a refusal at one of the first
  // few blocks, or none.
  const std::size_t block_size = brimlet::MIN_BLOCK + (data[0] & 0x0F) * 61;
  const std::size_t refuse_at = (data[0] >> 4) & 0x07;
  const Bytes samples = samples_from(data + 2, size - 2, data[1]);

  // Exactly the block size, so that the sanitizer catches a store past it.
  std::vector<std::uint8_t> block(block_size);
  Recorder reference;
  require(brimlet::encode_reference(samples, block, reference));
  require_blocks_kept(reference, block_size);
  const brimlet::test::Decoded decoded = brimlet::test::decode(reference.bytes);
  require(decoded.ok());
  require(decoded.runs == brimlet::test::runs_of(samples));

  for (const brimlet::EncoderVariant& variant : brimlet::encoder_variants()) {
    if (!variant.usable) continue;
    Recorder whole;
    require(variant.run(samples, block, whole));
    require_blocks_kept(whole, block_size);
    require(whole.bytes == reference.bytes);

    if (refuse_at != 0) {
      Recorder refusing(refuse_at - 1);
      const bool finished = variant.run(samples, block, refusing);
      require_blocks_kept(refusing, block_size);
      // Either the whole stream went out in fewer blocks, or the encoder stopped at the refusal
      // having offered only the start of the stream.
      require(finished == (refusing.sizes.size() < refuse_at));
      require(refusing.bytes.size() <= reference.bytes.size());
      require(Bytes(reference.bytes.begin(),
                    reference.bytes.begin() + static_cast<std::ptrdiff_t>(refusing.bytes.size())) ==
              refusing.bytes);
      if (finished) require(refusing.bytes == reference.bytes);
    }
  }

  Recorder chosen;
  require(brimlet::encode(samples, block, chosen));
  require(chosen.bytes == reference.bytes);
  return 0;
}
