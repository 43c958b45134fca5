#include "shown_name.h"

#include "utf8.h"

namespace brimlet {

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
    const bool control = c.code < 0x20 || c.code == 0x7F || (c.code >= 0x80 && c.code <= 0x9F);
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
