// Where a preview goes: standard output, or a file that appears whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace brimlet::preview {

// Writes all of `bytes` to standard output. False, with `error` set, when it will not take them.
bool write_to_standard_output(std::span<const std::uint8_t> bytes, std::string& error);

// Writes `bytes` to a temporary file in the folder of `file` and renames it to `file` once it
// is complete, so an earlier file of that name is replaced only by a finished one.
bool write_whole_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                      std::string& error);

// From now on SIGINT, SIGTERM and SIGHUP remove a temporary file being written before they end
// the process.
void remove_temporary_files_on_interrupt();

}  // namespace brimlet::preview
