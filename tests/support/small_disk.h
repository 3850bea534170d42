#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// A tmpfs of a few hundred KiB mounted on a temporary directory of its own,
// for writes that run out of space; unmounted and removed at the end. Mounting
// needs root: where it is refused, mounted() is false and why_not() says why.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes = 256 * 1024);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Fills the disk with a file of its own until no more than `left` bytes are free.
  void fill(std::size_t left = 0);

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace testing_support
