#include "shown_name.h"

#include <cstdint>

namespace brimlet {
namespace {

// Length of the valid UTF-8 sequence that starts `text`, or 0; `code` is the character it encodes.
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(0);
  std::size_t length;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(k) & 0x3Fu);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not valid UTF-8.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::size_t terminal_safe_name(std::string_view name, char* out) {
  std::size_t length = 0;
  std::size_t at = 0;
  while (at < name.size()) {
    const auto byte = static_cast<std::uint8_t>(name[at]);
    if (byte < 0x80) {
      out[length++] = byte < 0x20 || byte == 0x7F ? '?' : name[at];
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t sequence = utf8_sequence(name.substr(at), code);
    if (sequence == 0) {
      out[length++] = '?';
      ++at;
    } else if (code <= 0x9F) {
      out[length++] = '?';
      at += sequence;
    } else {
      for (std::size_t k = 0; k < sequence; ++k) out[length++] = name[at + k];
      at += sequence;
    }
  }
  return length;
}

}  // namespace brimlet
