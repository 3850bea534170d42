#include "support/line_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace support {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void write_line(int fd, std::string_view text) {
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  const ssize_t written = ::writev(fd, parts, 2);
  if (written == static_cast<ssize_t>(text.size() + 1)) return;
  if (written < 0 && errno != EINTR) return;
  // Rare partial write (signal or full pipe): finish the line in order.
  std::size_t done = written < 0 ? 0 : static_cast<std::size_t>(written);
  if (done < text.size()) {
    if (!write_all(fd, text.data() + done, text.size() - done)) return;
    done = text.size();
  }
  write_all(fd, &newline, 1);
}

}  // namespace support
