// How a companion reads the one file it needs whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"

namespace brimlet::companion {

// All of `path`, or of standard input where `path` is "-".
Outcome<std::vector<std::uint8_t>> read_whole_input(const std::string& path);

// The folder of the running program's own file, where what is installed with it is found; empty
// when the system will not say.
std::string program_folder();

}  // namespace brimlet::companion
