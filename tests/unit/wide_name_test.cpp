#include "wide_name.h"

#include <gtest/gtest.h>

#include <string>

namespace brimlet {
namespace {

std::string narrow(std::u16string_view wide, std::size_t capacity = 1024) {
  char out[1024];
  const std::size_t n = utf8_from_utf16(wide, out, capacity);
  return {out, n};
}

std::u16string widen(std::string_view bytes, std::size_t capacity = 1024) {
  char16_t out[1024];
  const std::size_t n = utf16_from_utf8(bytes, out, capacity);
  return {out, n};
}

TEST(WideName, EveryKindOfUnitSurvivesTheRoundTrip) {
  const struct {
    std::u16string wide;
    std::string utf8;
  } rows[] = {
      {u"song.wav", "song.wav"},
      {u"\u00E9lan.wav", "\xC3\xA9lan.wav"},
      {u"\u97F3\u697D.wav", "\xE9\x9F\xB3\xE6\xA5\xBD.wav"},                // outside any ANSI code page
      {u"\U0001F3B5.wav", "\xF0\x9F\x8E\xB5.wav"},                           // a surrogate pair
      {std::u16string(u"a\xD800" u"b.wav"), "a\xED\xA0\x80" "b.wav"},        // an unpaired high surrogate
      {std::u16string(u"\xDC00.wav"), "\xED\xB0\x80.wav"},                   // an unpaired low one
      {std::u16string(u"\xDBFF\xDFFF"), "\xF4\x8F\xBF\xBF"},                 // the last code point
  };
  for (const auto& row : rows) {
    EXPECT_EQ(narrow(row.wide), row.utf8);
    EXPECT_EQ(widen(row.utf8), row.wide);
  }
}

TEST(WideName, BytesNoUtf16NameGivesAreRefused) {
  for (const char* bytes : {"\xFF.wav", "\xC3", "\xC3(", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80",
                            "\x80", "\xF0\x9F\x8E"}) {
    EXPECT_EQ(widen(bytes), u"") << bytes;
  }
}

TEST(WideName, TooLongForTheBufferIsRefusedNotCut) {
  // Room for the terminator is part of the capacity in both directions.
  EXPECT_EQ(narrow(u"\u00E9", 3), "\xC3\xA9");
  EXPECT_EQ(narrow(u"\u00E9", 2), "");
  EXPECT_EQ(narrow(u"ab", 2), "");
  EXPECT_EQ(widen("ab", 3), u"ab");
  EXPECT_EQ(widen("ab", 2), u"");
  EXPECT_EQ(widen("\xF0\x9F\x8E\xB5", 2), u"");  // a pair does not fit where one unit would
}

}  // namespace
}  // namespace brimlet
