// The steps of companion_io that each system gives in its own way (posix/, windows/). They answer
// with 0 or the errno of the failure (the Windows part brings its codes to errno's), so that the
// rules over them (output.cpp) are written once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "output.h"

namespace brimlet::companion::system {

// The whole-or-nothing write (write_whole_file): EEXIST where `existing` is keep and the name is
// taken.
int write_whole(const std::string& file, std::span<const std::uint8_t> bytes, Existing existing);

// Whether a directory entry of that name is there, a link not followed.
bool name_taken(const std::string& path);

int write_all_to_standard_output(std::span<const std::uint8_t> bytes);

// The running program's file, as the system names it; empty when it will not say.
std::string program_file();

// The system's words for an errno.
std::string words_for(int error);

}  // namespace brimlet::companion::system
