// A tmpfs of a test's own (prerequisite TMPFS), to fill or to make read-only; unmounted however
// the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace brimlet::test {

class Tmpfs {
 public:
  // Mounted at `at`, made if need be, holding at most `size` ("2m").
  Tmpfs(const std::filesystem::path& at, const std::string& size);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  // Why it could not be mounted, or "".
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return at_; }
  bool remount_read_only();

 private:
  std::filesystem::path at_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace brimlet::test
