// A file that appears whole or not at all: brimlet-prepare's recordings and brimlet-preview's -o.
// Each step answers with the errno of what failed, or 0, so that each program words a failure in
// its own terms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace brimlet {

// What becomes of a file that already has the name.
enum class Existing { replace, keep };

// Writes `bytes` to a temporary file in the folder of `file`, then gives it the name `file`: by a
// rename over whatever has that name, or, to keep it, by a link that fails with EEXIST when the
// name is taken. 0 once it is there; otherwise the errno of the step that failed, and nothing is
// left behind.
int write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, Existing existing);

// Writes all of `bytes` to `fd`, however many writes it takes: 0, or the errno of the write that
// failed.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// From now on SIGINT, SIGTERM and SIGHUP remove a temporary file being written before they end
// the process.
void remove_temporary_file_on_interrupt();

}  // namespace brimlet
