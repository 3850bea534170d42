/*
 * Gives a test a tmpfs of a chosen size and can use up its free space. The constructor first makes
 * the directory, then mounts on it; dir_ and mounted_ record how far it got, and the destructor
 * undoes just those steps.
 */
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testing_support {

SmallDisk::SmallDisk(std::size_t bytes) {
  char pattern[] = "/tmp/small-disk-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    why_not_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = "cannot mount a tmpfs on " + dir_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while a file on the disk is still open, so that the rmdir below finds
  // an ordinary empty directory.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  if (!dir_.empty()) rmdir(dir_.c_str());
}

void SmallDisk::fill(std::size_t left) {
  const int fd = open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'x');
  for (;;) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0 || info.f_bavail * info.f_frsize <= left) break;
    // Space goes by whole blocks, so the end can lie below left: with 4096-byte blocks, 8192 bytes
    // free and left 1000, writes of 4096 and 3096 bytes leave 0.
    const std::size_t room = info.f_bavail * info.f_frsize - left;
    if (write(fd, block.data(), std::min(room, block.size())) <= 0) break;
  }
  close(fd);
}

}  // namespace testing_support
