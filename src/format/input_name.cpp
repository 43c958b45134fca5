/*
 * Compares a name's last four characters with the tail, folding ASCII capitals by hand, in one
 * template that serves both character widths.
 */
#include "input_name.h"

#include <cstddef>

namespace brimlet {
namespace {

template <typename Char>
bool ends_in_wav(std::basic_string_view<Char> name) {
  constexpr Char tail[] = {'.', 'w', 'a', 'v'};
  // Must come before the subtraction below, which would wrap for a shorter name.
  if (name.size() < 4) return false;
  name.remove_prefix(name.size() - 4);
  for (std::size_t k = 0; k < 4; ++k) {
    const Char c = name[k];
    const Char lower = c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
    if (lower != tail[k]) return false;
  }
  return true;
}

}  // namespace

bool is_input_name(std::string_view name) { return ends_in_wav(name); }

bool is_input_name(std::u16string_view name) { return ends_in_wav(name); }

}  // namespace brimlet
