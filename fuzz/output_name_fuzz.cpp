// Output names formed from any bytes a directory entry (or worse) might hold, into a buffer of
// any capacity.
//
// Input: byte 0 is the capacity; the rest is the input name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "output_name.h"

namespace {

[[noreturn]] void fail() { std::abort(); }
void require(bool holds) {
  if (!holds) fail();
}

constexpr std::string_view EXTENSION = brimlet::OUTPUT_EXTENSION;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char other_case(char c) {
  if (is_lower(c)) return upper(c);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// Forms the name into a buffer of exactly `capacity` bytes, so that the sanitizer catches a store
// past it; an empty string when it does not fit.
std::string formed(std::string_view input, std::size_t capacity) {
  const std::unique_ptr<char[]> out(new char[capacity]);
  const std::size_t length = brimlet::form_output_name(input, out.get(), capacity);
  if (length == 0) return {};
  require(length < capacity);
  require(out[length] == '\0');
  return {out.get(), length};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t capacity = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // With room to spare a name always forms: at most the input and ".BIT" and the terminator.
  const std::string name = formed(input, input.size() + EXTENSION.size() + 1);
  require(!name.empty());
  require(name.size() >= EXTENSION.size());
  require(name.substr(name.size() - EXTENSION.size()) == EXTENSION);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - EXTENSION.size());

  // The stem is the start of the input, a-z upper-cased and every other byte (NUL, high bytes,
  // separators) kept as it was; nothing lower-case is left anywhere.
  require(stem.size() <= input.size());
  for (std::size_t k = 0; k < stem.size(); ++k) require(stem[k] == upper(input[k]));
  for (char c : name) require(!is_lower(c));

  // What was dropped is one extension or nothing: a '.' and then no other '.' and no separator,
  // and never a '.' that opens the name or an entry after a separator.
  const std::string_view dropped = input.substr(stem.size());
  if (!dropped.empty()) {
    require(dropped[0] == '.');
    require(dropped.find_first_of("./\\:", 1) == std::string_view::npos);
    require(!stem.empty() && stem.back() != '/' && stem.back() != '\\');
  } else {
    // Nothing dropped: the input had no extension to drop.
    const std::size_t last = input.find_last_of("./\\:");
    require(last == std::string_view::npos || input[last] != '.' || last == 0 ||
            input[last - 1] == '/' || input[last - 1] == '\\');
  }

  // The capacity only decides whether the name fits, never what it is.
  const std::string tight = formed(input, capacity);
  require(tight == (name.size() + 1 <= capacity ? name : std::string()));

  // Case cannot change the name: dots and separators have no case.
  std::string swapped(input);
  for (char& c : swapped) c = other_case(c);
  require(formed(swapped, swapped.size() + EXTENSION.size() + 1) == name);

  // Formed again, a name stays as it is: its last '.' is the one before BIT, which cuts. Unless
  // that '.' opens the name or follows a separator, where no extension is seen, and BIT is added
  // once more.
  const std::string again = formed(name, name.size() + EXTENSION.size() + 1);
  if (!stem.empty() && stem.back() != '/' && stem.back() != '\\')
    require(again == name);
  else
    require(again == name + std::string(EXTENSION));
  return 0;
}
