#include "new_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "whole_file.h"

namespace brimlet::prepare {

namespace {

constexpr const char* EXISTS = "it exists; --force replaces it";

}  // namespace

bool write_new_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    bool replace, Identity input, std::string& error) {
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && st.st_dev == input.device && st.st_ino == input.inode) {
    error = "that is the input itself; name another output with -o";
    return false;
  }
  if (!replace && lstat(file.c_str(), &st) == 0) {
    error = EXISTS;
    return false;
  }
  const int failed = write_whole_file(file, bytes, replace ? Existing::replace : Existing::keep);
  // A name taken by the time the file was finished is refused as one taken before it began.
  if (failed != 0) error = failed == EEXIST && !replace ? EXISTS : std::strerror(failed);
  return failed == 0;
}

}  // namespace brimlet::prepare
