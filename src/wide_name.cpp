/*
 * Converts names between UTF-16 and UTF-8 one code point at a time, writing straight into the
 * caller's buffer. Both directions treat 0 as the sole sign of failure, and a failed call may
 * leave the buffer partly written and without a terminator.
 */
#include "wide_name.h"

#include "utf8.h"

namespace brimlet {
namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::size_t utf8_from_utf16(std::u16string_view wide, char* out, std::size_t capacity) {
  std::size_t length = 0;
  // Refuses the byte that would take the terminator's place: with a capacity of 4, three bytes fit
  // and the fourth fails.
  auto put = [&](char32_t byte) {
    if (length + 1 >= capacity) return false;
    out[length++] = static_cast<char>(byte);
    return true;
  };
  for (std::size_t k = 0; k < wide.size(); ++k) {
    char32_t c = wide[k];
    if (is_high_surrogate(c) && k + 1 < wide.size() && is_low_surrogate(wide[k + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{wide[k + 1]} - 0xDC00);
      ++k;
    }
    bool fits;
    if (c < 0x80) {
      fits = put(c);
    } else if (c < 0x800) {
      fits = put(0xC0 | c >> 6) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // An unpaired surrogate ends up here as well: D800 becomes ED A0 80.
      fits = put(0xE0 | c >> 12) && put(0x80 | (c >> 6 & 0x3F)) && put(0x80 | (c & 0x3F));
    } else {
      fits = put(0xF0 | c >> 18) && put(0x80 | (c >> 12 & 0x3F)) && put(0x80 | (c >> 6 & 0x3F)) &&
             put(0x80 | (c & 0x3F));
    }
    if (!fits) return 0;
  }
  if (length == 0) return 0;
  out[length] = '\0';
  return length;
}

std::size_t utf16_from_utf8(std::string_view narrow, char16_t* out, std::size_t capacity) {
  std::size_t length = 0;
  std::size_t k = 0;
  while (k < narrow.size()) {
    // A surrogate's number is taken too: it is how the other direction carries an unpaired one.
    const Utf8Char c = decode_utf8(narrow.substr(k));
    if (c.length == 0) return 0;
    k += c.length;
    if (c.code >= 0x10000) {
      // Room for both units and the terminator is checked before either is written, so a pair is
      // never split.
      if (length + 2 >= capacity) return 0;
      out[length++] = static_cast<char16_t>(0xD800 + ((c.code - 0x10000) >> 10));
      out[length++] = static_cast<char16_t>(0xDC00 + ((c.code - 0x10000) & 0x3FF));
    } else {
      if (length + 1 >= capacity) return 0;
      out[length++] = static_cast<char16_t>(c.code);
    }
  }
  if (length == 0) return 0;
  out[length] = u'\0';
  return length;
}

}  // namespace brimlet
