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
// Over an existing regular file the new one keeps its permission bits.
int write_whole(const std::string& file, const ChunkSource& chunks, Existing existing);

// What a name leads to, its links followed.
enum class Kind { none, regular, folder, other };
Kind kind_of(const std::string& path);

// 0 when a file can be made in the folder of `path`, or the errno that says why not.
int folder_takes_files(const std::string& path);

// Whether a directory entry of that name is there, a link not followed.
bool name_taken(const std::string& path);

int write_all_to_standard_output(const ChunkSource& chunks);

// The running program's file, as the system names it; empty when it will not say.
std::string program_file();

// The system's words for an errno.
std::string words_for(int error);

}  // namespace brimlet::companion::system
