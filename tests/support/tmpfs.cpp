/*
 * Mounts a tmpfs for as long as the object lives, keeping the reason for a failed mount in error_
 * instead of throwing it.
 */
#include "tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace brimlet::test {

Tmpfs::Tmpfs(const std::filesystem::path& at, const std::string& size)
    : at_(at), options_("size=" + size + ",mode=0755") {
  std::filesystem::create_directories(at_);
  if (mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) == 0)
    mounted_ = true;
  else
    error_ = std::string("mount tmpfs: ") + std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  // The lazy detach covers a mount that is still in use.
  if (mounted_ && umount(at_.c_str()) != 0) umount2(at_.c_str(), MNT_DETACH);
}

bool Tmpfs::remount_read_only() {
  // A remount replaces the flags, so nosuid and nodev are repeated.
  return mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options_.c_str()) == 0;
}

}  // namespace brimlet::test
