#include "input_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brimlet {
namespace {

// Each name as a search meets it: bytes on POSIX (UTF-8 where it is text), UTF-16 on Windows.
TEST(InputName, TakesNamesThatEndInWavInAnyCase) {
  const struct {
    std::string_view narrow;
    std::u16string_view wide;
    bool taken;
  } rows[] = {
      {"song.wav", u"song.wav", true},
      {"SONG.WAV", u"SONG.WAV", true},
      {"Song.WaV", u"Song.WaV", true},
      {"x.wAV", u"x.wAV", true},
      {".wav", u".wav", true},  // a name that is all extension is still one
      {"a.b.wav", u"a.b.wav", true},
      {"song .wav", u"song .wav", true},
      {"song.wav.wav", u"song.wav.wav", true},
      // ".wav" inside a name, or nearly at its end, is not its end.
      {"song.wav.bak", u"song.wav.bak", false},
      {"song.wave", u"song.wave", false},
      {"song.wav ", u"song.wav ", false},
      {"song.wa", u"song.wa", false},
      {"songwav", u"songwav", false},
      {"song_wav", u"song_wav", false},
      {"song.bit", u"song.bit", false},
      // Too short to hold the extension.
      {"", u"", false},
      {"wav", u"wav", false},
      {".wa", u".wa", false},
      {"v", u"v", false},
      // Beyond ASCII: the stem may be anything, the extension only ASCII.
      {"\xC3\xA9lan.wav", u"\u00E9lan.wav", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC.WAV", u"\u65E5\u672C.WAV", true},
      {"\xF0\x9F\x8E\xB5.wav", u"\U0001F3B5.wav", true},  // a pair of surrogates in UTF-16
      {"song.\xC5\xB5" "av", u"song.\u0175av", false},      // w with a circumflex
      {"song.\xEF\xBD\x97\xEF\xBD\x81\xEF\xBD\x96", u"song.\uFF57\uFF41\uFF56", false},  // full width
      {"song\xEF\xBC\x8E" "wav", u"song\uFF0Ewav", false},  // a full-width full stop
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_input_name(row.narrow), row.taken) << '"' << row.narrow << '"';
    EXPECT_EQ(is_input_name(row.wide), row.taken) << '"' << row.narrow << "\" in UTF-16";
  }
}

// Only 'A' to 'Z' fold, and a unit is compared whole: a byte that differs from ".wav" only in its
// top bit, a UTF-16 unit whose low byte is one of ".wav", or a byte that a fold by setting the
// case bit would turn into '.', never passes for the extension.
TEST(InputName, NoOtherUnitFoldsIntoTheExtension) {
  const std::string_view narrow[] = {
      "x.\xF7\xE1\xF6",    // "wav" with the top bit set
      "x.\xD7\xC1\xD6",    // "WAV" with the top bit set
      "x\xAE" "wav",       // '.' with the top bit set
      "x\x0E" "wav",       // 0x0E | 0x20 is '.'
  };
  for (std::string_view name : narrow) EXPECT_FALSE(is_input_name(name)) << '"' << name << '"';
  const std::u16string_view wide[] = {
      u"x.\u0177\u0161\u0176",  // low bytes "wav"
      u"x.\u0157\u0141\u0156",  // low bytes "WAV"
      u"x\u012E" u"wav",        // low byte '.'
      u"x\u000E" u"wav",       // 0x0E | 0x20 is '.'
  };
  for (std::u16string_view name : wide) EXPECT_FALSE(is_input_name(name));
}

}  // namespace
}  // namespace brimlet
