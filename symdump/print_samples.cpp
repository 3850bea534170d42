#include "symdump/print_samples.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "symdump/sample_lines.h"

namespace symdump {

namespace {

// write(2) through syscall(2) rather than libc's write(): in a process with
// threads, libc's wrapper is a cancellation point and switches the thread's
// cancellation state around every call, which at one line per call costs a
// quarter of the time of the write itself. Nothing here is ever cancelled.
// Resumes after partial writes and EINTR; false with errno when refused.
bool write_whole_line(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long written = syscall(SYS_write, fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

LostLines print_samples(int fd, std::span<const std::int16_t> samples) {
  LostLines lost;
  SampleLines line;
  for (const std::int16_t sample : samples) {
    const std::size_t length = line.format(sample);
    if (!write_whole_line(fd, line.data(), length) && lost.count++ == 0) lost.error = errno;
    line.next();
  }
  return lost;
}

}  // namespace symdump
