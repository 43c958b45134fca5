// The program under test and how it is started: the brimlet of this build, through the build's
// emulator when it is cross-built (qemu-user), or the command BRIMLET_COMMAND names (the Windows
// program under Wine, for the wine.* tests).
#pragma once

#include <string>
#include <vector>

namespace brimlet::test {

// The command that starts the tool under test: the words of BRIMLET_COMMAND, split at blanks,
// when it is set, else this build's brimlet, after the emulator's words where there is one.
std::vector<std::string> brimlet_command();

// Path of the binary under test (the last word of its command).
std::string brimlet_binary();

// True when the tool under test is the Windows program (BRIMLET_TARGET=windows).
bool target_is_windows();

// The words of the emulator that runs this build's programs (e.g. "qemu-aarch64 -L
// /usr/aarch64-linux-gnu"), or none for a native build.
const std::vector<std::string>& emulator();

// The addr2line that reads the binary under test's line table.
std::string addr2line();

// The Windows helper's command (BRIMLET_HELPER, words like BRIMLET_COMMAND's) with `args` added:
// it lists a directory as Windows does, sets file attributes, holds a file open.
std::vector<std::string> helper_command(const std::vector<std::string>& args);

}  // namespace brimlet::test
