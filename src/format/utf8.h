// UTF-8, decoded one character at a time: the one decoder of the project, for the names shown on
// a terminal, the names handed to Windows and what the tests expect of both. Pure code: no
// platform header, nothing allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brimlet {

// One character at the front of a text.
struct Utf8Char {
  char32_t code = 0;       // the number it encodes
  std::size_t length = 0;  // its bytes; 0 where the text does not start with a sequence
};

// Decodes the sequence at the front of `text`: one of its shortest form, of a number no larger
// than U+10FFFF, complete within `text`. The numbers of the UTF-16 surrogates decode like any
// other (Windows carries an unpaired one in a name that way); valid UTF-8 has none of them, which
// is_surrogate tells.
constexpr Utf8Char decode_utf8(std::string_view text) noexcept {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  char32_t code;
  char32_t smallest;
  if (lead < 0x80) {
    return {lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, smallest = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, smallest = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, smallest = 0x10000, code = lead & 0x07u;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {};
    code = code << 6 | (byte(k) & 0x3Fu);
  }
  if (code < smallest || code > 0x10FFFF) return {};
  return {code, length};
}

constexpr bool is_surrogate(char32_t code) noexcept { return code >= 0xD800 && code <= 0xDFFF; }

}  // namespace brimlet
