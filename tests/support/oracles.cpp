/*
 * Works out what brimlet should produce and compares it with what a run left behind. output_name()
 * and shown_name() derive names from an input's name, and the progress lines build on the latter.
 * holds_stream() passes a file's bytes and the expected stream to same_bytes(), so a mismatch
 * reads the same wherever it is found.
 */
#include "oracles.h"

#include <algorithm>

#include "files.h"
#include "target.h"
#include "utf8.h"

namespace brimlet::test {

namespace {

std::string upper_case(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// For "take5.wav" `dot` is 5 and the result is "TAKE5.BIT". In "a.b.wav" the first dot is at 1,
// not 3, so the test fails and "" comes back.
std::string output_name(const std::string& input) {
  const std::size_t dot = input.size() >= 4 ? input.size() - 4 : 0;
  if (dot == 0 || upper_case(input.substr(dot)) != ".WAV" || input.find_first_of("./\\:") != dot) {
    ADD_FAILURE() << "no rule here for the output name of \"" << input << "\"";
    return "";
  }
  return upper_case(input.substr(0, dot)) + ".BIT";
}

std::string shown_name(const std::string& name) {
  if (!target_is_windows()) return name;
  // The result is one byte per character: the two UTF-8 bytes C3 A9 (code E9) become the single
  // byte E9.
  std::string shown;
  for (std::size_t k = 0; k < name.size();) {
    const Utf8Char c = decode_utf8(std::string_view(name).substr(k));
    // 1252 agrees with Latin-1 from 0xA0 on; the tests use nothing from 0x80 to 0x9F.
    shown += c.code < 0x80 || (c.code >= 0xA0 && c.code <= 0xFF) ? static_cast<char>(c.code) : '?';
    k += c.length != 0 ? c.length : 1;  // a byte that starts no character shows as one '?'
  }
  return shown;
}

std::string progress_line(const std::string& input) { return progress_line_showing(shown_name(input)); }

std::string progress_line_showing(const std::string& shown) { return "Processing file " + shown + "\r\n"; }

testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  if (got == want) return testing::AssertionSuccess();
  // The search stops at the end of the shorter side, so when one is a prefix of the other the
  // offset reported is the shorter length.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << got.size() << " bytes, expected " << want.size()
                                     << ", first difference at " << (diff.first - got.begin());
}

testing::AssertionResult holds_stream(const fs::path& file, const Bytes& samples) {
  if (!fs::exists(file)) return testing::AssertionFailure() << file.filename() << " is missing";
  return same_bytes(read_file(file), stream_of(samples)) << " in " << file.filename();
}

// Searching backwards from position 0 can match at the start alone, which makes this a prefix
// test.
bool is_temporary(const std::string& name) { return name.rfind(".brimlet-", 0) == 0; }

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir))
    if (is_temporary(name)) found.push_back(name);
  return found;
}

}  // namespace brimlet::test
