// What brimlet-prepare and brimlet-preview say alike on their command lines: numbers grouped in
// thousands (grouped.h), the option getopt_long stopped at, and where to find help.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

#include "grouped.h"

namespace brimlet {

// The option getopt_long stopped at: a long one as written, a short one by its letter (it may sit
// inside a cluster such as -xq, where argv[optind - 1] is the whole cluster).
inline std::string option_named(char** argv, int short_option) {
  const std::string word = argv[optind - 1];
  if (word.rfind("--", 0) == 0 || short_option == 0) return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(short_option);
}

// A usage error on standard error, with where to find help.
inline void report_usage_error(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, what.c_str(), program);
}

}  // namespace brimlet
