// A sink that keeps everything an encoder offers it, block by block, and can refuse a block as a
// full disk would. Shared by the unit tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bytes.h"
#include "level_encoder.h"

namespace brimlet::test {

class Recorder final : public ByteSink {
 public:
  // Refuses the block after the first `accept`; by default none.
  explicit Recorder(std::size_t accept = SIZE_MAX) : accept_(accept) {}

  bool put(std::span<const std::uint8_t> block) override {
    bytes.insert(bytes.end(), block.begin(), block.end());
    sizes.push_back(block.size());
    return sizes.size() <= accept_;
  }

  // Every byte offered, the refused block's included, in order.
  Bytes bytes;
  // The size of each block offered.
  std::vector<std::size_t> sizes;

  // Blocks offered after the refusal: an encoder must stop at the first one.
  std::size_t offered_after_refusal() const {
    if (accept_ == SIZE_MAX || sizes.size() <= accept_ + 1) return 0;
    return sizes.size() - accept_ - 1;
  }

 private:
  std::size_t accept_;
};

}  // namespace brimlet::test
