// Names as the driver holds them on Windows: the UTF-16 name the system gives, carried as UTF-8
// bytes, and back. A Windows name may hold an unpaired surrogate; it is carried as the three bytes
// UTF-8 would give its number, so every name survives the round trip and opens the file it came
// from. Only ASCII bytes stand for ASCII characters, so forming an output name on the bytes gives
// the same name as forming it on the UTF-16 units.
#pragma once

#include <cstddef>
#include <string_view>

namespace brimlet {

// Writes `wide` into `out` as UTF-8, NUL-terminated; returns the length, or 0 when `wide` is empty
// or does not fit in `capacity` bytes.
std::size_t utf8_from_utf16(std::u16string_view wide, char* out, std::size_t capacity);

// The reverse, NUL-terminated; returns the length in units, or 0 when `narrow` is empty, is not
// of the form the other direction writes, or does not fit in `capacity` units.
std::size_t utf16_from_utf8(std::string_view narrow, char16_t* out, std::size_t capacity);

}  // namespace brimlet
