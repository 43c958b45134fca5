// The one place the tests read UTF-8: the character that starts a name, for working out what the
// Windows program shows of it. Everything else in the tests passes names on as bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlet::test {

// The character at the start of `text` (not empty) and how many bytes it takes: a lead byte and
// its continuation bytes, read as far as they go. The tests give it only valid UTF-8.
struct Utf8Character {
  char32_t code;
  std::size_t length;
};

inline Utf8Character first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code = lead;
  if (length > 1) code &= 0x7Fu >> length;
  for (std::size_t k = 1; k < length && k < text.size(); ++k)
    code = code << 6 | (static_cast<unsigned char>(text[k]) & 0x3F);
  return {code, length};
}

}  // namespace brimlet::test
