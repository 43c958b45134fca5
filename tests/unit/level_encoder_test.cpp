// The encoder the driver calls, on what only it decides: the level of every sample value and how
// full the blocks are that it hands over. The streams of every encoder, this one included, are
// tested case by case in encoder_variants_test.cpp.
#include "level_encoder.h"

#include <gtest/gtest.h>

#include "recording_sink.h"
#include "stream_oracle.h"

namespace brimlet {
namespace {

using test::Bytes;
using test::Recorder;

TEST(LevelEncoder, LevelOfEveryValue) {
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t expected = test::expected_level(static_cast<std::uint8_t>(v));
    Bytes block(4096);
    Recorder sink;
    ASSERT_TRUE(encode(Bytes{static_cast<std::uint8_t>(v)}, block, sink));
    EXPECT_EQ(sink.bytes, (Bytes{expected, 1, FEND, FEND})) << "value " << v;
  }
}

TEST(LevelEncoder, BlocksAreFilledBeforeTheyAreHandedOver) {
  Bytes samples(20000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint8_t>(k & 1);
  Bytes block(4096);
  Recorder sink;
  ASSERT_TRUE(encode(samples, block, sink));
  ASSERT_EQ(sink.bytes.size(), 40002u);
  // 40002 bytes in 4096-byte blocks: no more handovers than needed (a block may stop short
  // of full by less than one stretch of records).
  EXPECT_LE(sink.sizes.size(), 40002u / (4096 - MIN_BLOCK) + 1);
}

}  // namespace
}  // namespace brimlet
