#include "shown_name.h"

#include "utf8.h"

namespace brimlet {
namespace {

// The characters Unicode calls bidirectional controls: each reorders what a terminal shows after
// it, so that a name could pass for another.
bool is_bidi_control(char32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::size_t terminal_safe_name(std::string_view name, char* out) {
  std::size_t length = 0;
  std::size_t at = 0;
  while (at < name.size()) {
    const Utf8Char c = decode_utf8(name.substr(at));
    if (c.length == 0 || is_surrogate(c.code)) {
      // No part of valid UTF-8: each byte on its own.
      out[length++] = '?';
      ++at;
      continue;
    }
    const bool control = c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code <= 0x9F) ||
                         is_bidi_control(c.code);
    if (control) {
      out[length++] = '?';
    } else {
      for (std::size_t k = 0; k < c.length; ++k) out[length++] = name[at + k];
    }
    at += c.length;
  }
  return length;
}

}  // namespace brimlet
