/*
 * Builds the command lines that start the tool under test and the Windows helper from environment
 * variables, with the tool falling back on the emulator and binary fixed by the build.
 */
#include "target.h"

#include <cstdlib>
#include <stdexcept>

// Set by the build for the support library; the defaults are a native build's.
#ifndef BRIMLET_EMULATOR
#define BRIMLET_EMULATOR ""
#endif
#ifndef BRIMLET_ADDR2LINE
#define BRIMLET_ADDR2LINE "addr2line"
#endif

namespace brimlet::test {
namespace {

// Null text gives no words, and neither do repeated blanks. The terminating null takes the same
// branch as a blank so that the last word is kept. There is no quoting, so a path with a blank in
// it would be split.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> found;
  std::string word;
  for (const char* c = text == nullptr ? "" : text;; ++c) {
    if (*c == '\0' || *c == ' ') {
      if (!word.empty()) found.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> brimlet_command() {
  std::vector<std::string> command = words(std::getenv("BRIMLET_COMMAND"));
  // A variable holding nothing but blanks counts as unset.
  if (command.empty()) {
    command = emulator();
    command.push_back(BRIMLET_BINARY);
  }
  return command;
}

std::string brimlet_binary() { return brimlet_command().back(); }

bool target_is_windows() {
  const char* target = std::getenv("BRIMLET_TARGET");
  return target != nullptr && std::string(target) == "windows";
}

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words_of_it = words(BRIMLET_EMULATOR);
  return words_of_it;
}

std::string addr2line() { return target_is_windows() ? "x86_64-w64-mingw32-addr2line" : BRIMLET_ADDR2LINE; }

std::vector<std::string> helper_command(const std::vector<std::string>& args) {
  std::vector<std::string> command = words(std::getenv("BRIMLET_HELPER"));
  if (command.empty()) throw std::runtime_error("BRIMLET_HELPER is not set");
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace brimlet::test
