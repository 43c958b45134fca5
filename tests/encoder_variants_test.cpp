// Every encoder variant built into the binary must hand over exactly the bytes of the plain
// reference encoder, whatever the samples, the block size or the sink's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "level_encoder.h"
#include "support.h"

namespace brimlet {

// Names the variant in test names and failure messages.
void PrintTo(const EncoderVariant& variant, std::ostream* os) { *os << variant.name; }

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps every block it is offered and refuses the one after the first `accept`.
struct Recorder final : ByteSink {
  explicit Recorder(std::size_t accept = SIZE_MAX) : accept_(accept) {}
  bool put(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    sizes.push_back(b.size());
    return sizes.size() <= accept_;
  }
  Bytes bytes;
  std::vector<std::size_t> sizes;

 private:
  std::size_t accept_;
};

Bytes reference_stream(const Bytes& samples) {
  Bytes block(1 << 16);
  Recorder sink;
  EXPECT_TRUE(encode_reference(samples, block, sink));
  return sink.bytes;
}

// Values on both sides of each level's edge: 0x00 and 0x80 low, 0x7F, 0x81, 0xFF, 0x01 high.
constexpr std::uint8_t EDGE_VALUES[] = {0x00, 0x80, 0x7F, 0x81, 0xFF, 0x01};

// Runs of the edge values (or of any byte), each of a length drawn from `length`.
template <typename Lengths>
Bytes runs(std::mt19937& rng, std::size_t n, Lengths length, bool any_byte = false) {
  Bytes s;
  while (s.size() < n) {
    const std::uint8_t v = any_byte ? static_cast<std::uint8_t>(rng())
                                    : EDGE_VALUES[rng() % std::size(EDGE_VALUES)];
    s.insert(s.end(), std::min<std::size_t>(length(rng), n - s.size()), v);
  }
  return s;
}

Bytes alternating(std::size_t n, std::uint8_t a = 0x7F, std::uint8_t b = 0x80) {
  Bytes s(n);
  for (std::size_t k = 0; k < n; ++k) s[k] = (k & 1) ? b : a;
  return s;
}

// Bytes after the block that an encoder must never touch.
constexpr std::size_t GUARD = 64;
constexpr std::uint8_t GUARD_BYTE = 0xA5;

class EncoderVariantTest : public ::testing::TestWithParam<brimlet::EncoderVariant> {
 protected:
  void SetUp() override {
    if (!GetParam().usable) {
      GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " encoder";
    }
  }

  // The variant's stream through a block of `block_size`, checking that every block handed over
  // holds something and fits the block, and that nothing was written past the block's end.
  Bytes stream(const Bytes& samples, std::size_t block_size = MIN_BLOCK) {
    Bytes block(block_size + GUARD, GUARD_BYTE);
    Recorder sink;
    EXPECT_TRUE(GetParam().run(samples, std::span(block).first(block_size), sink));
    for (std::size_t size : sink.sizes) {
      EXPECT_GT(size, 0u);
      EXPECT_LE(size, block_size);
    }
    EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(block_size), block.end(),
                            [](std::uint8_t b) { return b == GUARD_BYTE; }))
        << "wrote past the end of the block";
    return sink.bytes;
  }

  void expect_reference(const Bytes& samples, const std::string& what) {
    const Bytes expected = reference_stream(samples);
    EXPECT_EQ(stream(samples), expected) << what << ", block " << MIN_BLOCK;
    EXPECT_EQ(stream(samples, 1 << 16), expected) << what << ", large block";
  }
};

TEST_P(EncoderVariantTest, EveryLengthUpToAFewHundred) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 400; ++n) {
    const auto len = "length " + std::to_string(n);
    Bytes one_value(n, 0x80);
    Bytes last_differs = one_value;
    Bytes first_differs = one_value;
    if (n > 0) {
      last_differs.back() = 0x00;
      first_differs.front() = 0x7F;
    }
    expect_reference(one_value, len + ", one value");
    expect_reference(last_differs, len + ", last sample differs");
    expect_reference(first_differs, len + ", first sample differs");
    expect_reference(alternating(n), len + ", alternating");
    const auto up_to_5 = [](std::mt19937& r) { return 1 + r() % 5; };
    const auto up_to_300 = [](std::mt19937& r) { return 1 + r() % 300; };
    expect_reference(runs(rng, n, up_to_5), len + ", short runs");
    expect_reference(runs(rng, n, up_to_300), len + ", long runs");
  }
}

// One run of `length` after `offset` changing samples, so that it starts and ends at every
// position relative to the encoders' stretches, then nothing, one sample or a stretch's worth
// more, so that its end is found in the last samples or well before them.
TEST_P(EncoderVariantTest, RunsAroundTheCapAtEveryAlignment) {
  const std::size_t lengths[] = {1,   2,   15,  16,  17,  31,  32,   33,   63,   64,
                                 65,  127, 128, 129, 253, 254, 255,  256,  257,  300,
                                 511, 512, 513, 767, 1000, 4096, 4097, 70000};
  for (std::size_t length : lengths) {
    for (std::size_t offset = 0; offset <= 70; ++offset) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
        for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
          Bytes s = alternating(offset, 0x81, 0x01);
          s.insert(s.end(), length, value);
          const Bytes more = alternating(after, 0x80, 0x7F);
          s.insert(s.end(), more.begin(), more.end());
          ASSERT_EQ(stream(s), reference_stream(s))
              << "run of " << length << " after " << offset << ", then " << after;
        }
      }
    }
  }
}

TEST_P(EncoderVariantTest, RandomRunLengths) {
  std::mt19937 rng(20261222);
  // Run lengths from every regime: isolated samples, short runs, near the cap, far beyond it.
  const auto length = [](std::mt19937& r) -> std::size_t {
    switch (r() % 6) {
      case 0: return 1;
      case 1: return 1 + r() % 3;
      case 2: return 1 + r() % 40;
      case 3: return 250 + r() % 10;
      case 4: return 1 + r() % 600;
      default: return 1000 + r() % 10000;
    }
  };
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = rng() % 60000;
    const Bytes s = runs(rng, n, length, round % 2 == 0);
    const std::size_t block = MIN_BLOCK + rng() % 5000;
    ASSERT_EQ(stream(s, block), reference_stream(s)) << "round " << round << ", block " << block;
  }
}

TEST_P(EncoderVariantTest, WhiteNoiseAndWholeBuffersOfOneValue) {
  std::mt19937 rng(5);
  Bytes noise(1 << 20);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  expect_reference(noise, "white noise");
  expect_reference(alternating(1 << 20), "alternating");
  Bytes silence(41943040, 0x80);
  EXPECT_EQ(stream(silence), (Bytes{0x00, 0xFF, 0xFF, 0xFF}));
  silence.back() = 0x7F;
  EXPECT_EQ(stream(silence), (Bytes{0x00, 0xFF, 0x80, 0x01, 0xFF, 0xFF}));
}

TEST_P(EncoderVariantTest, BundledRecordingsGiveTheirKnownStreams) {
  const char* examples = std::getenv("BRIMLET_EXAMPLES");
  ASSERT_NE(examples, nullptr);
  const std::pair<const char*, const char*> pairs[] = {
      {"speech.wav", "SPEECH.BIT"}, {"stereo.wav", "STEREO.BIT"}, {"Voice22k.WAV", "VOICE22K.BIT"}};
  for (const auto& [input, output] : pairs) {
    const std::filesystem::path dir(examples);
    const Bytes file = test::read_file(dir / input);
    ASSERT_GT(file.size(), 44u) << input;
    const Bytes samples(file.begin() + 44, file.end());
    EXPECT_EQ(stream(samples), test::read_file(dir / "expected" / output)) << input;
  }
}

// A sink that refuses after k blocks: the variant offers nothing after the refusal, says so,
// and what it offered up to then is the start of the true stream.
TEST_P(EncoderVariantTest, StopsAtTheFirstRefusal) {
  std::mt19937 rng(11);
  const Bytes s = runs(rng, 30000, [](std::mt19937& r) { return 1 + r() % 4; });
  const Bytes expected = reference_stream(s);
  Bytes block(MIN_BLOCK);
  Recorder all;
  ASSERT_TRUE(GetParam().run(s, block, all));
  const std::size_t needed = all.sizes.size();
  ASSERT_GT(needed, 10u);
  for (std::size_t accept = 0; accept <= needed; ++accept) {
    Recorder sink(accept);
    const bool ok = GetParam().run(s, block, sink);
    if (accept < needed) {
      EXPECT_FALSE(ok) << "accept " << accept;
      EXPECT_EQ(sink.sizes.size(), accept + 1) << "offered more after a refusal, accept " << accept;
      ASSERT_LE(sink.bytes.size(), expected.size());
      EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), expected.begin()))
          << "not the start of the stream, accept " << accept;
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(sink.bytes, expected);
    }
  }
}

// An empty input is one block too, and its refusal is a failure.
TEST_P(EncoderVariantTest, RefusalOfTheOnlyBlock) {
  for (const Bytes& s : {Bytes{}, Bytes{0x42}, Bytes(1000, 0x42)}) {
    Bytes block(MIN_BLOCK);
    Recorder sink(0);
    EXPECT_FALSE(GetParam().run(s, block, sink)) << s.size() << " samples";
    EXPECT_EQ(sink.sizes.size(), 1u);
    EXPECT_EQ(sink.bytes, reference_stream(s));
  }
}

std::string variant_name(const ::testing::TestParamInfo<brimlet::EncoderVariant>& variant) {
  return variant.param.name;
}

INSTANTIATE_TEST_SUITE_P(All, EncoderVariantTest,
                         ::testing::ValuesIn(encoder_variants().begin(), encoder_variants().end()),
                         variant_name);

TEST(EncoderVariantList, TheReferenceComesFirstAndTheChoiceCanRun) {
  const auto all = encoder_variants();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].run, &encode_reference);
  std::set<std::string> names;
  for (const auto& v : all) {
    EXPECT_TRUE(names.insert(v.name).second) << "two variants named " << v.name;
  }
  EXPECT_TRUE(chosen_encoder().usable) << chosen_encoder().name;
  EXPECT_NE(chosen_encoder().run, &encode_reference) << "a faster variant is always usable";
}

}  // namespace
}  // namespace brimlet
