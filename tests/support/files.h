// Scratch directories and the files the tests put in them: recordings made on the spot, read
// back whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"

namespace brimlet::test {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A 44-byte header followed by `samples`, the layout of a canonical 8-bit PCM recording at
// 8,000 Hz.
Bytes wav(const Bytes& samples);

void write_file(const fs::path& file, const Bytes& content);
Bytes read_file(const fs::path& file);
std::string read_text(const fs::path& file);

// A digest of a file's content, to tell later whether it changed.
std::size_t content_hash(const fs::path& file);

// Names in a directory, sorted.
std::vector<std::string> list_dir(const fs::path& dir);

// The lines of `text`, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace brimlet::test
