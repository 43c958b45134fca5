// How a companion's file comes to be: whole or not at all, registered with the process layer as the
// output in progress while it is written, so that a signal that ends the run removes it as it
// removes brimlet's; never over the input, nor over another file unless asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "failure.h"

namespace brimlet::companion {

// What becomes of a file that already has the name.
enum class Existing { replace, keep };

// A file as the system tells it apart from others, whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names, its links followed; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::string& path);

// The bytes of a file in the order they are made: each call gives the next ones, an empty span
// at the end. A file too large to be held whole is written as it is made.
using ChunkSource = std::function<std::span<const std::uint8_t>()>;

// Writes `bytes` to a temporary file of a short name of its own in the folder of `file`, then
// gives it the name `file`: by a rename over whatever has that name, or, to keep that, by a step
// that fails when the name is taken. Nothing is left behind when it fails.
Done write_whole_file(const std::string& file, std::span<const std::uint8_t> bytes, Existing existing);

// What write_new_file refuses before anything is written, asked before the work that makes the
// bytes so that nobody waits for a refusal: the input itself, a name that is not a regular file
// (a folder, a device, a pipe), an existing file without `replace`, and a folder that is missing
// or cannot be written.
Done check_new_file(const std::string& file, bool replace, std::optional<FileIdentity> input);

// write_whole_file under the rule of a new file: check_new_file first, then over an existing
// file only with `replace`, whose permission bits the new one keeps; a name taken by the time the
// file is finished is refused as one taken before.
Done write_new_file(const std::string& file, std::span<const std::uint8_t> bytes, bool replace,
                    std::optional<FileIdentity> input);
Done write_new_file(const std::string& file, const ChunkSource& chunks, bool replace,
                    std::optional<FileIdentity> input);

// All of `bytes` to standard output, however many writes it takes.
Done write_standard_output(std::span<const std::uint8_t> bytes);
Done write_standard_output(const ChunkSource& chunks);

// From now on every signal that would end the process first removes the output in progress, as in
// brimlet; one ignored by whoever started the run stays ignored, and SIGPIPE keeps its default,
// so that a companion piped into `head` ends quietly when the reader goes.
void clean_up_on_ending_signals();

}  // namespace brimlet::companion
