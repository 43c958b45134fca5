// What the companions and the page share: the one number parser, the WAV module's header and its
// walk over a file's chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "number.h"
#include "wav.h"

namespace brimlet::companion {
namespace {

using test::Bytes;

TEST(CompanionNumber, TakesDigitsAloneWithinTheirBounds) {
  const struct {
    const char* text;
    std::uint64_t low, high;
    std::optional<std::uint64_t> read;
  } rows[] = {
      {"8000", 1, 1000000, 8000},
      {"1", 1, 1000000, 1},
      {"1000000", 1, 1000000, 1000000},
      {"0", 0, 10, 0},
      {"007", 1, 10, 7},  // leading zeros are still digits alone
      {"1000001", 1, 1000000, std::nullopt},
      {"0", 1, 1000000, std::nullopt},
      {"+5", 1, 1000000, std::nullopt},  // brimlet-preview took a sign once; neither program does now
      {" 8000", 1, 1000000, std::nullopt},
      {"8000 ", 1, 1000000, std::nullopt},
      {"-1", 0, 1000000, std::nullopt},
      {"", 0, 1000000, std::nullopt},
      {"0x10", 0, 1000000, std::nullopt},
      {"1e3", 0, 1000000, std::nullopt},
      {"8k", 0, 1000000, std::nullopt},
      {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", 0, UINT64_MAX, std::nullopt},  // one past what 64 bits hold
      {"99999999999999999999999", 0, UINT64_MAX, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("'") + row.text + "'");
    EXPECT_EQ(parse_count(row.text, row.low, row.high), row.read);
  }
}

TEST(CompanionWav, TheCanonicalFileIsTheHeaderBrimletSkipsThenTheSamples) {
  const Bytes samples = {0x80, 0xFF, 0x00};
  const Bytes w = canonical_wav(samples, 11025);
  ASSERT_EQ(w.size(), CANONICAL_HEADER + 3);
  const Bytes header(w.begin(), w.begin() + CANONICAL_HEADER);
  const Bytes expected = {'R', 'I', 'F', 'F', 39, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                          0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 3, 0, 0, 0};
  EXPECT_EQ(header, expected);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), w.begin() + CANONICAL_HEADER));
}

TEST(CompanionWav, TheHeaderOfSixteenBitStereoCountsItsFramesBytes) {
  const Bytes h = canonical_header(44100, 2, 16, 400);
  const Bytes expected = {'R', 'I', 'F', 'F', 0xB4, 1, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                          0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0x90, 1, 0, 0};
  EXPECT_EQ(h, expected);
}

// A WAV file's head: RIFF, then the chunks given, each as id and body.
Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& [id, body] : chunks) {
    out.insert(out.end(), id.begin(), id.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
    out.insert(out.end(), body.begin(), body.end());
    if (size & 1U) out.push_back(0);
  }
  return out;
}

Bytes format_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t block, std::uint16_t bits) {
  Bytes b;
  auto put = [&](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put(tag, 2), put(channels, 2), put(rate, 4), put(rate * block, 4), put(block, 2), put(bits, 2);
  return b;
}

TEST(CompanionWav, TheWalkFindsTheSamplesAfterEveryChunkBeforeThem) {
  // The canonical header walks to offset 44, its samples unsigned 8-bit.
  const Bytes plain = canonical_wav(Bytes(10, 0x80), 8000);
  const auto canonical = walk_wav_chunks(plain, plain.size());
  ASSERT_TRUE(canonical) << canonical.why();
  EXPECT_EQ(canonical->data_offset, 44u);
  EXPECT_EQ(canonical->frames, 10u);
  EXPECT_EQ(canonical->rate, 8000);
  EXPECT_EQ(canonical->subtype, subtype::PCM_U8);

  // A LIST chunk of odd size before the format, and a data chunk that claims more than the file
  // holds: its pad byte is stepped over, and the frames are those the file has.
  const Bytes head = riff({{"LIST", Bytes(5, 'x')}, {"fmt ", format_body(1, 2, 22050, 4, 16)}, {"data", {}}});
  const auto layout = walk_wav_chunks(head, head.size() + 402);
  ASSERT_TRUE(layout) << layout.why();
  EXPECT_EQ(layout->data_offset, head.size());
  EXPECT_EQ(layout->channels, 2);
  EXPECT_EQ(layout->block, 4);
  EXPECT_EQ(layout->subtype, subtype::PCM_16);
  EXPECT_STREQ(encoding_of(layout->subtype).name, "Signed 16 bit PCM");

  const struct {
    const char* what;
    Bytes head;
    const char* why;
  } refused[] = {
      {"no RIFF", Bytes(44, 0), "not a RIFF WAVE file"},
      {"no format", riff({{"data", Bytes(4, 0)}}), "no format chunk before the samples"},
      {"no data", riff({{"fmt ", format_body(1, 1, 8000, 1, 8)}}), "no data chunk"},
      {"no channels", riff({{"fmt ", format_body(1, 0, 8000, 1, 8)}, {"data", {}}}),
       "its format chunk gives no channels, rate or frame size"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.what);
    const auto walked = walk_wav_chunks(row.head, row.head.size());
    EXPECT_FALSE(walked);
    EXPECT_EQ(walked.why(), row.why);
  }
}

}  // namespace
}  // namespace brimlet::companion
