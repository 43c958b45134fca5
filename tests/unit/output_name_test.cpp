#include "output_name.h"

#include <gtest/gtest.h>

#include <string>

namespace brimlet {
namespace {

// The name in a fixed buffer, as brimlet forms it, and as the string the companions take, which
// must be the same.
std::string output_of(const std::string& input) {
  char out[300];
  const std::size_t n = form_output_name(input, out, sizeof out);
  EXPECT_EQ(n, std::string(out).size());
  EXPECT_EQ(output_name(input), std::string(out, n)) << input;
  return {out, n};
}

TEST(OutputName, FollowsTheTwoSteps) {
  const struct {
    const char* input;
    const char* output;
  } rows[] = {
      {"song.wav", "SONG.BIT"},
      {"Song.Wav", "SONG.BIT"},
      {"a.b.wav", "A.B.BIT"},
      {"x..wav", "X..BIT"},
      {".wav", ".WAV.BIT"},
      {"\xC3\xA9lan.wav", "\xC3\xA9LAN.BIT"},  // bytes beyond ASCII pass through
      {"my song.wav", "MY SONG.BIT"},
      {"dir\\.wav", "DIR\\.WAV.BIT"},          // a '.' right after '\' opens a name
      {"a\\b.wav", "A\\B.BIT"},
      {"c:.wav", "C:.BIT"},                    // ':' only ends the scan when it is found first
      {"a.b:c.wav", "A.B:C.BIT"},
      {"noext", "NOEXT.BIT"},
      {"a.b:c", "A.B:C.BIT"},                  // the last separator is ':', not a '.'
      {"x/.wav", "X/.WAV.BIT"},
      {"{z}.wav", "{Z}.BIT"},                  // only a-z change
  };
  for (const auto& row : rows) EXPECT_EQ(output_of(row.input), row.output) << row.input;
}

// The string is sized for the longest name an input can have, one with no extension to cut, and
// holds no terminator of its own.
TEST(OutputName, TheStringHoldsTheWholeName) {
  const std::string long_stem(1000, 'x');
  EXPECT_EQ(output_name(long_stem), std::string(1000, 'X') + ".BIT");
  EXPECT_EQ(output_name(long_stem + ".wav"), std::string(1000, 'X') + ".BIT");
  EXPECT_EQ(output_name(""), ".BIT");
  EXPECT_EQ(output_name("a"), "A.BIT");
  EXPECT_EQ(output_name("a").size(), 5u);
}

TEST(OutputName, RefusesWhatDoesNotFit) {
  char out[9];
  EXPECT_EQ(form_output_name("song.wav", out, sizeof out), 8u);
  EXPECT_STREQ(out, "SONG.BIT");
  EXPECT_EQ(form_output_name("songs.wav", out, sizeof out), 0u);
}

}  // namespace
}  // namespace brimlet
