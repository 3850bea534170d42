/*
 * Moves whole files to and from memory through plain descriptors, retrying interrupted reads, and
 * closes the descriptor before reporting a failed read or write as an exception with the path and
 * the system's reason.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/line_output.h"

namespace support {

void write_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  bool written = write_all(fd, text.data(), text.size());
  // Copied at once, since fstat() and close() below may overwrite errno; it means something only
  // when written is false.
  int error = errno;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // close() can report a write error that was delayed until then. If a write had already failed,
  // that earlier reason is kept.
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written) return;
  if (regular) ::unlink(path.c_str());  // never a device such as /dev/full
  throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    }
    // A read shorter than the buffer is not the end of the file; only 0 is.
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace support
