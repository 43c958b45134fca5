// What brimlet-prepare and brimlet-preview say alike on their command lines: numbers grouped in
// thousands (grouped.h), the option getopt_long stopped at, where to find help, and the options
// and faults both answer alike.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

#include "grouped.h"

namespace brimlet::companion {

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

// The end of both programs' option loops: getopt_long's answer `c` when it is -h, -V or a fault
// in the command line. The help or the version goes to standard output, exit status 0 (or 1 when
// standard output will not take it); a fault is a usage error, exit status 2.
inline int answer_shared_option(int c, char** argv, const char* program, const char* usage_text,
                                const char* version) {
  switch (c) {
    case 'h':
      std::fputs(usage_text, stdout);
      break;
    case 'V':
      std::printf("%s %s\n", program, version);
      break;
    case ':':
      report_usage_error(program, "option '" + option_named(argv, optopt) + "' needs a value");
      return 2;
    default:
      report_usage_error(program, "unknown option '" + option_named(argv, optopt) + "'");
      return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace brimlet::companion
