// How a companion reads the one file it needs whole.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "failure.h"

namespace brimlet::companion {

// All of `path`, or of standard input where `path` is "-".
Outcome<std::vector<std::uint8_t>> read_whole_input(const std::string& path);

// The bytes of `path` (or of standard input, "-") in turn as they are read, until the end or
// until `take` answers false: a reader that can tell early that an input is no good stops there,
// and an endless one (/dev/zero) is never held whole.
Done read_input_chunks(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& take);

// The folder of the running program's own file, where what is installed with it is found; empty
// when the system will not say.
std::string program_folder();

}  // namespace brimlet::companion
