// The process layer: what the run needs of its own process rather than of files. Set-up before the
// first entry, the two standard streams, the clean-up of an unfinished output when a signal
// ends the run, and the facts the failure report needs about where the program was loaded.
//
// It knows nothing of the file layer: the file layer tells it, through the registration below,
// which output is in progress and how it is being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io_message.h"

namespace brimlet {

// Process set-up before the first entry: a closed pipe and the file-size limit become write
// errors rather than a silent death, a missing standard stream cannot be taken over by an input
// or an output, and every signal that would end the process first cleans up the output in
// progress, then ends it as it would have (or, where the process cannot be ended by it, exits at
// once with status 128 + the signal's number). A signal ignored by whoever started the run stays
// ignored.
void prepare_process();

// The signals' part of prepare_process alone, for a companion: every ending signal cleans up the
// output in progress and ends the process as prepare_process has it, one ignored stays ignored,
// and a write past the file-size limit fails rather than ends the process; SIGPIPE keeps its
// default, so that a companion writing into a pipe whose reader has gone ends quietly by it.
void take_ending_signals();

// Whether standard output is a terminal, as found by prepare_process: names shown there are
// made harmless first.
bool stdout_is_terminal();

// While one of these lives, an ending signal waits: the output in progress is registered, changed
// and unregistered only under it, so the clean-up never sees a state that is half there. They nest.
class CleanupHeld {
 public:
  CleanupHeld();
  ~CleanupHeld();
  CleanupHeld(const CleanupHeld&) = delete;
  CleanupHeld& operator=(const CleanupHeld&) = delete;
};

// --- The output in progress ------------------------------------------------------------------------

// How the output in progress is being written, which decides what its clean-up does.
enum class OutputKind : int {
  none,
  unnamed,   // a temporary file no name of which outlives the process: nothing to remove
  named,     // a temporary file under a name the run gave it in the output's folder: removed
  in_place,  // the output itself, rewritten where it is: emptied, since it cannot be put back
};

// Room for a temporary file's name, which the file layer makes itself and keeps short.
inline constexpr std::size_t TEMPORARY_NAME_CAPACITY = 64;
using TemporaryName = char[TEMPORARY_NAME_CAPACITY];

// The one output in progress, in fixed storage: nothing of it is allocated, and the clean-up reads
// it from a signal handler.
struct OutputInProgress {
  OutputKind kind = OutputKind::none;
  // The descriptor or handle it is written through; -1 once the file layer has closed it.
  std::intptr_t handle = -1;
  // A named temporary only: the folder's descriptor (a platform value that may stand for the
  // current directory) and the name relative to it. The clean-up resolves no other path.
  std::intptr_t folder = -1;
  TemporaryName name = {};
};

// The registration, set and cleared by the file layer. Each call holds ending signals off while
// the record changes.
void register_output(OutputKind kind, std::intptr_t handle);  // unnamed or in place
void register_named_output(std::intptr_t handle, std::intptr_t folder, const TemporaryName& name);
void register_output_closed();  // its handle is closed; a named temporary stays registered by name
void unregister_output();
const OutputInProgress& output_in_progress();

// What an ending signal does to the output in progress, using only what is safe in a signal
// handler: a named temporary is removed, through its handle or by its name in its folder and by
// no other path; an output rewritten in place is emptied through its descriptor; an unnamed one is
// left to the system. The record is left as it was.
void clean_up_output_in_progress();

// --- Standard streams and the program's image --------------------------------------------------------

// Standard output and standard error. A line goes out in one write; a failed or short write of a
// progress line is a full disk.
IoCode write_stdout_line(std::string_view line);
void write_stderr(std::string_view text);

// Asks the system to back a large buffer with huge pages; purely advisory.
void advise_huge_pages(void* start, std::size_t length);

// Where the program was loaded, to turn a code address into one that addr2line understands.
std::uintptr_t load_address();

}  // namespace brimlet
