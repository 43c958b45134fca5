/*
 * Checks the encoder's byte stream: a two-byte record for a run of equal samples (a level, then a
 * length capped at 255), and two FEND bytes at the end. Hand-written streams pin the edge cases
 * for encode and encode_reference alike. Random input goes a second way: what decode reads from
 * the stream must match what runs_of finds in the samples. Two sinks take the output, one
 * collecting it and one refusing it, so the handover of blocks is tested too.
 */
#include "level_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace brimlet {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct MemorySink final : ByteSink {
  Bytes bytes;
  std::size_t blocks = 0;
  bool put(std::span<const std::uint8_t> b) override {
    // Copies the bytes, so they outlast the next refill of the caller's block.
    bytes.insert(bytes.end(), b.begin(), b.end());
    ++blocks;
    return true;
  }
};

Bytes encoded(const Bytes& samples, std::size_t block_size = 4096) {
  Bytes block(block_size);
  MemorySink sink;
  EXPECT_TRUE(encode(samples, block, sink));
  return sink.bytes;
}

Bytes repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* what;
  Bytes samples;
  // Includes the two-byte end marker.
  Bytes stream;
};

TEST(LevelEncoder, GivesTheStreamOfEachEdgeCase) {
  // Runs break on value, not level: 0x01, 0x02 share level 0x80 yet give two records. Past the
  // cap, samples leave no trace: 300 of 0x40 give 80 FF, and the other 45 no record.
  const Case cases[] = {
      {"no samples", {}, {0xFF, 0xFF}},
      {"one mid-scale sample", {0x80}, {0x00, 0x01, 0xFF, 0xFF}},
      {"the road of song.wav", {0x80, 0x80, 0xFF, 0x00, 0x00, 0x00},
       {0x00, 0x02, 0x80, 0x01, 0x00, 0x03, 0xFF, 0xFF}},
      {"different values of one level stay two runs", {0x01, 0x02}, {0x80, 0x01, 0x80, 0x01, 0xFF, 0xFF}},
      {"0x80 then 0x00", {0x80, 0x00}, {0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF}},
      {"a run of exactly 255", cat(repeat(0x40, 255), {0x00}), {0x80, 0xFF, 0x00, 0x01, 0xFF, 0xFF}},
      {"a run of 300 is cut, not split", cat(repeat(0x40, 300), {0x00}),
       {0x80, 0xFF, 0x00, 0x01, 0xFF, 0xFF}},
      {"a run of 254", repeat(0x10, 254), {0x80, 0xFE, 0xFF, 0xFF}},
      {"a run of 256", repeat(0x10, 256), {0x80, 0xFF, 0xFF, 0xFF}},
      {"high-level values", {0x7F, 0x81, 0xFF, 0x01}, {0x80, 0x01, 0x80, 0x01, 0x80, 0x01, 0x80, 0x01, 0xFF, 0xFF}},
      {"low-level values", {0x00, 0x80, 0x00}, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF}},
      {"last sample alone", cat(repeat(0x55, 10), {0x80}), {0x80, 0x0A, 0x00, 0x01, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.samples), c.stream) << c.what;
    Bytes block(MIN_BLOCK);
    MemorySink sink;
    ASSERT_TRUE(encode_reference(c.samples, block, sink));
    EXPECT_EQ(sink.bytes, c.stream) << c.what << " (reference)";
  }
}

TEST(LevelEncoder, LevelOfEveryValue) {
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t expected = (v == 0x00 || v == 0x80) ? ZERO : ONE;
    EXPECT_EQ(encoded({static_cast<std::uint8_t>(v)}), (Bytes{expected, 1, FEND, FEND})) << "value " << v;
  }
}

TEST(LevelEncoder, AFullBufferOfOneValueIsOneCappedRecord) {
  // 41,943,040 samples are a multiple of 256, so a length merely truncated to a byte would come
  // out as 0 instead of 255.
  const Bytes samples(40 * 1048576, 0x33);
  EXPECT_EQ(encoded(samples), (Bytes{0x80, 0xFF, 0xFF, 0xFF}));
}

// What a player would do with the stream: records two bytes at a time until the first FEND.
struct Run {
  std::uint8_t level;
  std::size_t length;
  bool operator==(const Run&) const = default;
};

std::vector<Run> decode(const Bytes& stream) {
  std::vector<Run> runs;
  std::size_t k = 0;
  // A level is 0x00 or 0x80, so 0xFF ends the stream only in the level position. In 80 FF FF FF
  // the first FF is a length of 255.
  for (; k + 1 < stream.size() && stream[k] != 0xFF; k += 2) {
    EXPECT_NE(stream[k + 1], 0) << "zero length at " << k;
    runs.push_back({stream[k], stream[k + 1]});
  }
  EXPECT_EQ(k + 2, stream.size()) << "end marker not last";
  EXPECT_EQ(stream[k], 0xFF);
  EXPECT_EQ(stream[k + 1], 0xFF);
  return runs;
}

std::vector<Run> runs_of(const Bytes& samples) {
  std::vector<Run> runs;
  for (std::size_t k = 0; k < samples.size();) {
    std::size_t end = k;
    while (end < samples.size() && samples[end] == samples[k]) ++end;
    runs.push_back({static_cast<std::uint8_t>((samples[k] == 0 || samples[k] == 0x80) ? 0x00 : 0x80),
                    std::min<std::size_t>(end - k, 255)});
    // Skips the whole run, including samples beyond the capped length.
    k = end;
  }
  return runs;
}

TEST(LevelEncoder, DecodingGivesBackTheRunsOfRandomInput) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 300; ++round) {
    Bytes samples;
    const std::size_t target = rng() % 5000;
    // Few distinct values so that runs form, with lengths from 1 to far beyond the cap.
    while (samples.size() < target) {
      const std::uint8_t values[] = {0x00, 0x80, 0x7F, 0x81, 0xFF, 0x01};
      const std::uint8_t v = values[rng() % 6];
      // About one draw in four is 200 to 599 long, the others 1 to 8; equal neighbouring draws
      // merge into one run.
      const std::size_t len = (rng() % 4 == 0) ? 200 + rng() % 400 : 1 + rng() % 8;
      samples.insert(samples.end(), len, v);
    }
    // Varying the size moves the places where records meet the end of a block.
    const std::size_t block = MIN_BLOCK + rng() % 3000;
    const Bytes stream = encoded(samples, block);
    EXPECT_EQ(decode(stream), runs_of(samples)) << "round " << round;
  }
}

// A sink that takes a few blocks and then refuses, as a full disk would.
struct RefusingSink final : ByteSink {
  std::size_t accept;
  std::size_t offered = 0;
  explicit RefusingSink(std::size_t n) : accept(n) {}
  // Counts the refused block as well, so accept = 0 leaves offered at 1 after one refusal.
  bool put(std::span<const std::uint8_t>) override { return offered++ < accept; }
};

TEST(LevelEncoder, StopsAtTheFirstRefusedBlock) {
  Bytes samples(100000);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint8_t>(k & 1);
  for (std::size_t accept : {0u, 1u, 5u}) {
    Bytes block(MIN_BLOCK);
    RefusingSink sink(accept);
    EXPECT_FALSE(encode(samples, block, sink));
    EXPECT_EQ(sink.offered, accept + 1) << "kept offering after a refusal";
  }
}

TEST(LevelEncoder, BlocksAreFilledBeforeTheyAreHandedOver) {
  Bytes samples(20000);
  // Alternating values make every sample its own run: 20,000 records of two bytes plus the end
  // marker are 40,002 bytes.
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::uint8_t>(k & 1);
  Bytes block(4096);
  MemorySink sink;
  ASSERT_TRUE(encode(samples, block, sink));
  ASSERT_EQ(sink.bytes.size(), 40002u);
  // 40002 bytes in 4096-byte blocks: no more handovers than needed (a block may stop short
  // of full by less than one stretch of records).
  EXPECT_LE(sink.blocks, 40002u / (4096 - MIN_BLOCK) + 1);
}

}  // namespace
}  // namespace brimlet
