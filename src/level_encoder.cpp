/*
 * Run-length encodes samples into two-byte pairs, a level and a count, gathered in the caller's
 * block and passed to the sink in batches. A closing pair ends the stream. The first put that
 * fails stops the encoding, and its false reaches the caller.
 */
#include "level_encoder.h"

#include <algorithm>

namespace brimlet {
namespace {

// Collects records in the block and hands it to the sink whenever it could not take one more.
class BlockWriter {
 public:
  BlockWriter(std::span<std::uint8_t> block, ByteSink& sink) : block_(block), sink_(sink) {}

  bool run(std::uint8_t value, std::size_t length) {
    // Flushing before a pair that does not fit keeps pairs whole: a 5-byte block goes out with 4
    // used. The block must hold at least two bytes.
    if (used_ + 2 > block_.size() && !flush()) return false;
    block_[used_++] = level_of(value);
    block_[used_++] = static_cast<std::uint8_t>(std::min<std::size_t>(length, MAX_RUN));
    return true;
  }

  bool finish() {
    if (used_ + 2 > block_.size() && !flush()) return false;
    block_[used_++] = FEND;
    block_[used_++] = FEND;
    return flush();
  }

 private:
  bool flush() {
    const bool ok = sink_.put(block_.first(used_));
    used_ = 0;
    return ok;
  }

  std::span<std::uint8_t> block_;
  ByteSink& sink_;
  std::size_t used_ = 0;
};

}  // namespace

bool encode_reference(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block,
                      ByteSink& sink) {
  BlockWriter out(block, sink);
  const std::size_t BR = samples.size();
  // Empty input has no samples[0] to read, so only the closing pair is written.
  if (BR == 0) return out.finish();
  std::size_t I = 1;
  std::uint8_t BO = samples[0];
  for (std::size_t J = 1; J < BR; ++J) {
    const std::uint8_t BN = samples[J];
    if (BN == BO) {
      ++I;
    } else {
      if (!out.run(BO, I)) return false;
      I = 1;
      BO = BN;
    }
  }
  // A run is written when a different sample follows, which the last one lacks: 7, 7, 9 writes the
  // 7s in the loop and the 9 here.
  if (!out.run(BO, I)) return false;
  return out.finish();
}

bool encode(std::span<const std::uint8_t> samples, std::span<std::uint8_t> block, ByteSink& sink) {
  return encode_reference(samples, block, sink);
}

}  // namespace brimlet
