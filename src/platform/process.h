// The process layer: what the run needs of its own process rather than of files. Set-up before the
// first entry, the two standard streams, the clean-up of an unfinished output when a signal
// ends the run, and the facts the failure report needs about where the program was loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io_failure.h"

namespace brimlet {

// Process set-up before the first entry: a closed pipe and the file-size limit become write
// errors rather than a silent death, a missing standard stream cannot be taken over by an input
// or an output, and every signal that would end the process first removes the output being
// written, then ends it as it would have (or, where the process cannot be ended by it, exits at
// once with status 128 + the signal's number). A signal ignored by whoever started the run stays
// ignored.
void prepare_process();

// Whether standard output is a terminal, as found by prepare_process: names shown there are
// made harmless first.
bool stdout_is_terminal();

// While one of these lives, an ending signal waits: the file layer changes what the clean-up would
// remove only under it, so the clean-up never sees a state that is half there.
class CleanupHeld {
 public:
  CleanupHeld();
  ~CleanupHeld();
  CleanupHeld(const CleanupHeld&) = delete;
  CleanupHeld& operator=(const CleanupHeld&) = delete;
};

// Standard output and standard error. A line goes out in one write; a failed or short write of a
// progress line is a full disk.
IoCode write_stdout_line(std::string_view line);
void write_stderr(std::string_view text);

// Asks the kernel to back a large buffer with huge pages; purely advisory.
void advise_huge_pages(void* start, std::size_t length);

// Where the program was loaded, to turn a code address into one that addr2line understands.
std::uintptr_t load_address();

}  // namespace brimlet
