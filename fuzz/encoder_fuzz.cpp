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

namespace {

using brimlet::ByteSink;
using Bytes = std::vector<std::uint8_t>;

struct Record {
  std::uint8_t level;
  std::uint8_t length;
  bool operator==(const Record&) const = default;
};

[[noreturn]] void fail() { std::abort(); }
void require(bool holds) {
  if (!holds) fail();
}

// Collects the stream; refuses the block numbered `refuse_at` (0 for never).
class Collect final : public ByteSink {
 public:
  Collect(std::size_t block_size, std::size_t refuse_at) : block_size_(block_size), refuse_at_(refuse_at) {}
  bool put(std::span<const std::uint8_t> block) override {
    require(!refused_);  // nothing is offered after a refusal
    require(block.size() <= block_size_);
    ++puts_;
    if (puts_ == refuse_at_) {
      refused_ = true;
      return false;
    }
    bytes.insert(bytes.end(), block.begin(), block.end());
    return true;
  }
  Bytes bytes;
  std::size_t puts() const { return puts_; }

 private:
  std::size_t block_size_;
  std::size_t refuse_at_;
  std::size_t puts_ = 0;
  bool refused_ = false;
};

// Reads a stream back as the format defines it: (level, length) records, level 00 or 80 and
// length 1 to 255, then FF FF and nothing after.
std::vector<Record> decode(const Bytes& stream) {
  std::vector<Record> records;
  std::size_t at = 0;
  for (;;) {
    require(at + 2 <= stream.size());
    if (stream[at] == brimlet::FEND) {
      require(stream[at + 1] == brimlet::FEND);
      require(at + 2 == stream.size());
      return records;
    }
    require(stream[at] == brimlet::ZERO || stream[at] == brimlet::ONE);
    require(stream[at + 1] >= 1);
    records.push_back({stream[at], stream[at + 1]});
    at += 2;
  }
}

// The runs of equal sample values, as records: a run is broken by any change of value, even one
// that keeps the level, and is cut (not split) at the longest length a record holds.
std::vector<Record> runs_of(const Bytes& samples) {
  std::vector<Record> records;
  for (std::size_t start = 0, end = 0; start < samples.size(); start = end) {
    while (end < samples.size() && samples[end] == samples[start]) ++end;
    const std::size_t length = end - start < brimlet::MAX_RUN ? end - start : brimlet::MAX_RUN;
    const std::uint8_t level = (samples[start] & 0x7F) != 0 ? 0x80 : 0x00;
    records.push_back({level, static_cast<std::uint8_t>(length)});
  }
  return records;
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
  Collect reference(block_size, 0);
  require(brimlet::encode_reference(samples, block, reference));
  require(decode(reference.bytes) == runs_of(samples));

  for (const brimlet::EncoderVariant& variant : brimlet::encoder_variants()) {
    if (!variant.usable) continue;
    Collect whole(block_size, 0);
    require(variant.run(samples, block, whole));
    require(whole.bytes == reference.bytes);

    if (refuse_at != 0) {
      Collect refusing(block_size, refuse_at);
      const bool finished = variant.run(samples, block, refusing);
      // Either the whole stream went out in fewer blocks, or the encoder stopped at the refusal
      // having offered only the start of the stream.
      require(finished == (refusing.puts() < refuse_at));
      require(refusing.bytes.size() <= reference.bytes.size());
      require(Bytes(reference.bytes.begin(),
                    reference.bytes.begin() + static_cast<std::ptrdiff_t>(refusing.bytes.size())) ==
              refusing.bytes);
      if (finished) require(refusing.bytes == reference.bytes);
    }
  }

  Collect chosen(block_size, 0);
  require(brimlet::encode(samples, block, chosen));
  require(chosen.bytes == reference.bytes);
  return 0;
}
