// A prepared file appears whole or not at all, never over its own input, and over another file
// only when asked to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace brimlet::prepare {

struct Identity {
  dev_t device;
  ino_t inode;
};

// Writes `bytes` as the whole file `file` (whole_file.h): over a file of that name only with
// `replace`. Refuses, before writing anything, when `file` already is `input` (the same device
// and inode, whatever names lead there). False, with `error` set, when the file was not made;
// nothing is left behind.
bool write_new_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    bool replace, Identity input, std::string& error);

}  // namespace brimlet::prepare
