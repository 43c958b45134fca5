// The process layer: what the run needs of its own process rather than of files. Set-up before the
// first entry, the two standard streams, the clean-up of an unfinished output when an interrupt
// ends the run, and the facts the failure report needs about where the program was loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io_failure.h"

namespace brimlet {

// Process set-up before the first entry: a closed pipe and the file-size limit become write
// errors rather than a silent death, a missing standard stream cannot be taken over by an input
// or an output, and an interrupt removes the output being written before it ends the process.
void prepare_process();

// While one of these lives, an interrupt waits: the file layer changes what the clean-up would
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
