/*
 * Gives tests a scratch directory that cleans up after itself, and writes, reads, lists and hashes
 * the files in it. It uses the standard library alone, with no POSIX calls. wav builds a recording
 * in memory and write_file stores it; read_text and content_hash both go through read_file, so a
 * file that cannot be opened throws from each.
 */
#include "files.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace brimlet::test {

TempDir::TempDir() {
  // A name nobody else picks, made by create_directory alone so that no other process can have
  // made it first.
  static std::mt19937_64 pick{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("brimlet-test-" + std::to_string(pick() % 1000000000));
    // False means the name is already taken, so another is tried; other failures throw at once.
    // Only a directory made here becomes path_, which matters because the destructor deletes it
    // with all its content.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only files and directories behind; open them up first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because permissions would follow them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

Bytes wav(const Bytes& samples) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
               16,  0,   0,   0,   1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
               1,   0,   8,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  auto put32 = [&](std::size_t at, std::size_t v) {
    for (int k = 0; k < 4; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  // 36 is the 44-byte header less the 8 bytes the RIFF size does not count; 100 samples give 136
  // here and 100 below.
  put32(4, 36 + samples.size());
  put32(40, samples.size());
  out.resize(44 + samples.size());
  std::copy(samples.begin(), samples.end(), out.begin() + 44);
  return out;
}

void write_file(const fs::path& file, const Bytes& content) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

Bytes read_file(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + file.string());
  // A block at a time rather than a character at a time: some files under test are tens of MiB.
  Bytes content;
  char chunk[1 << 16];
  // A short last block fails the read but still has bytes in gcount(), so the second test keeps
  // the file's tail.
  while (f.read(chunk, sizeof chunk) || f.gcount() > 0)
    content.insert(content.end(), chunk, chunk + f.gcount());
  return content;
}

std::string read_text(const fs::path& file) {
  Bytes b = read_file(file);
  return std::string(b.begin(), b.end());
}

std::size_t content_hash(const fs::path& file) {
  const Bytes content = read_file(file);
  // std::hash promises equal results only within one run of a program, so compare these values
  // there and do not store them.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final line feed adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a",
  // "" and "b". A carriage return stays on its line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace brimlet::test
