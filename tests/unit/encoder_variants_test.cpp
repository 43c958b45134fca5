// Every encoder built into the binary, and the entry point the driver calls, must hand over
// exactly the stream the format defines (tests/support/stream_oracle.h), whatever the samples, the block
// size or the sink's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "level_encoder.h"
#include "recording_sink.h"
#include "stream_oracle.h"

namespace brimlet {

// Names the variant in test names and failure messages.
void PrintTo(const EncoderVariant& variant, std::ostream* os) { *os << variant.name; }

namespace {

using test::Bytes;
using test::Recorder;

// The stream of `samples` as the format defines it.
Bytes expected_stream(const Bytes& samples) { return test::stream_of(samples); }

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
  // holds something and fits the block, that nothing was written past the block's end, and that
  // the whole keeps the format's rules.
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
    const test::Decoded decoded = test::decode(sink.bytes);
    EXPECT_TRUE(decoded.ok()) << decoded.error << " at offset " << decoded.at;
    return sink.bytes;
  }

  void expect_format(const Bytes& samples, const std::string& what) {
    const Bytes expected = expected_stream(samples);
    EXPECT_EQ(stream(samples), expected) << what << ", block " << MIN_BLOCK;
    EXPECT_EQ(stream(samples, 1 << 16), expected) << what << ", large block";
  }
};

Bytes repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Samples and the stream they must give, written out by hand.
struct EdgeCase {
  const char* what;
  Bytes samples;
  Bytes stream;
};

const std::vector<EdgeCase>& edge_cases() {
  static const std::vector<EdgeCase> cases = [] {
    std::vector<EdgeCase> c = {
        {"no samples", {}, {0xFF, 0xFF}},
        {"one mid-scale sample", {0x80}, {0x00, 0x01, 0xFF, 0xFF}},
        {"the road of song.wav", test::SONG, test::SONG_BIT},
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
        // Whole 40 MiB sample buffers: the run counts far past what a record holds.
        {"a full buffer of one high value", repeat(0x33, MAX_SAMPLES), {0x80, 0xFF, 0xFF, 0xFF}},
        {"a full buffer of mid-scale", repeat(0x80, MAX_SAMPLES), {0x00, 0xFF, 0xFF, 0xFF}},
        {"a full buffer of mid-scale but the last sample", cat(repeat(0x80, MAX_SAMPLES - 1), {0x7F}),
         {0x00, 0xFF, 0x80, 0x01, 0xFF, 0xFF}},
    };
    return c;
  }();
  return cases;
}

TEST_P(EncoderVariantTest, GivesTheStreamOfEachEdgeCase) {
  for (const EdgeCase& c : edge_cases()) {
    EXPECT_EQ(stream(c.samples), c.stream) << c.what;
    EXPECT_EQ(stream(c.samples, 1 << 16), c.stream) << c.what << ", large block";
  }
}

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
    expect_format(one_value, len + ", one value");
    expect_format(last_differs, len + ", last sample differs");
    expect_format(first_differs, len + ", first sample differs");
    expect_format(alternating(n), len + ", alternating");
    const auto up_to_5 = [](std::mt19937& r) { return 1 + r() % 5; };
    const auto up_to_300 = [](std::mt19937& r) { return 1 + r() % 300; };
    expect_format(runs(rng, n, up_to_5), len + ", short runs");
    expect_format(runs(rng, n, up_to_300), len + ", long runs");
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
          ASSERT_EQ(stream(s), expected_stream(s))
              << "run of " << length << " after " << offset << ", then " << after;
        }
      }
    }
  }
}

TEST_P(EncoderVariantTest, RandomRuns) {
  using Lengths = std::size_t (*)(std::mt19937&);
  const struct {
    const char* what;
    int rounds;
    std::size_t most_samples;  // each round takes fewer
    Lengths length;
    bool any_byte;             // in every other round, runs of any byte, not only the edge values
    std::size_t block_spread;  // blocks from MIN_BLOCK to this much larger
  } rows[] = {
      // Isolated samples, short runs, near the cap, far beyond it.
      {"every regime of run length", 200, 60000,
       [](std::mt19937& r) -> std::size_t {
         switch (r() % 6) {
           case 0: return 1;
           case 1: return 1 + r() % 3;
           case 2: return 1 + r() % 40;
           case 3: return 250 + r() % 10;
           case 4: return 1 + r() % 600;
           default: return 1000 + r() % 10000;
         }
       },
       true, 5000},
      // Short runs with every fourth one past the cap, in small inputs.
      {"short runs and runs past the cap", 300, 5000,
       [](std::mt19937& r) -> std::size_t { return r() % 4 == 0 ? 200 + r() % 400 : 1 + r() % 8; },
       false, 3000},
  };
  for (const auto& row : rows) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < row.rounds; ++round) {
      const std::size_t n = rng() % row.most_samples;
      const Bytes s = runs(rng, n, row.length, row.any_byte && round % 2 == 0);
      const std::size_t block = MIN_BLOCK + rng() % row.block_spread;
      const Bytes got = stream(s, block);
      ASSERT_EQ(test::decode(got).runs, test::runs_of(s))
          << row.what << ", round " << round << ", block " << block;
      ASSERT_EQ(got, expected_stream(s)) << row.what << ", round " << round << ", block " << block;
    }
  }
}

TEST_P(EncoderVariantTest, WhiteNoiseAndLongAlternation) {
  std::mt19937 rng(5);
  Bytes noise(1 << 20);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  expect_format(noise, "white noise");
  expect_format(alternating(1 << 20), "alternating");
}

TEST_P(EncoderVariantTest, BundledRecordingsGiveTheirKnownStreams) {
  const std::filesystem::path dir = test::examples_dir();
  const std::pair<const char*, const char*> pairs[] = {
      {"speech.wav", "SPEECH.BIT"}, {"stereo.wav", "STEREO.BIT"}, {"Voice22k.WAV", "VOICE22K.BIT"}};
  for (const auto& [input, output] : pairs) {
    const Bytes file = test::read_file(dir / input);
    ASSERT_GT(file.size(), 44u) << input;
    const Bytes samples(file.begin() + 44, file.end());
    EXPECT_EQ(stream(samples), test::read_file(dir / "expected" / output)) << input;
  }
}

// A sink that refuses the block after the first `accept`: the encoder offers nothing after the
// refusal, says so, and what it offered up to then is the start of the true stream (all of it
// when the refused block was the last).
TEST_P(EncoderVariantTest, StopsAtTheFirstRefusal) {
  std::mt19937 rng(11);
  const struct {
    const char* what;
    Bytes samples;
    std::vector<std::size_t> accepts;  // none listed: every count up to the blocks needed
  } rows[] = {
      {"short runs", runs(rng, 30000, [](std::mt19937& r) { return 1 + r() % 4; }), {}},
      {"alternating 00 and 01", alternating(100000, 0x00, 0x01), {0, 1, 5}},
      // An empty input is one block too, and its refusal is a failure.
      {"no samples", {}, {0}},
      {"one sample", {0x42}, {0}},
      {"one run of 1000", Bytes(1000, 0x42), {0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes expected = expected_stream(row.samples);
    Bytes block(MIN_BLOCK);
    Recorder all;
    ASSERT_TRUE(GetParam().run(row.samples, block, all));
    const std::size_t needed = all.sizes.size();
    std::vector<std::size_t> accepts = row.accepts;
    if (accepts.empty()) {
      ASSERT_GT(needed, 10u);
      for (std::size_t k = 0; k <= needed; ++k) accepts.push_back(k);
    }
    for (std::size_t accept : accepts) {
      Recorder sink(accept);
      const bool ok = GetParam().run(row.samples, block, sink);
      if (accept < needed) {
        EXPECT_FALSE(ok) << "accept " << accept;
        EXPECT_EQ(sink.sizes.size(), accept + 1) << "offered more after a refusal, accept " << accept;
        EXPECT_EQ(sink.offered_after_refusal(), 0u) << "accept " << accept;
        ASSERT_LE(sink.bytes.size(), expected.size());
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), expected.begin()))
            << "not the start of the stream, accept " << accept;
        if (accept + 1 == needed) {
          EXPECT_EQ(sink.bytes, expected) << "the last block refused, accept " << accept;
        }
      } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(sink.bytes, expected);
      }
    }
  }
}

std::string variant_name(const ::testing::TestParamInfo<brimlet::EncoderVariant>& variant) {
  return variant.param.name;
}

// Every variant, and the entry point the driver calls.
std::vector<EncoderVariant> encoders_under_test() {
  std::vector<EncoderVariant> all(encoder_variants().begin(), encoder_variants().end());
  all.push_back({"encode", &encode, true});
  return all;
}

INSTANTIATE_TEST_SUITE_P(All, EncoderVariantTest, ::testing::ValuesIn(encoders_under_test()),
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
